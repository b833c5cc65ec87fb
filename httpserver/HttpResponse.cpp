#include <limits.h>
#include <stdlib.h>

#include "HttpSrv.h"

namespace {

// The real location of `path`, when it exists.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Opens `document` only when it lies, with every symbolic link followed,
// inside `docDir`.
std::unique_ptr<TFileStream> OpenBelow(const std::string& docDir, const std::string& document) {
    if (document.empty()) return nullptr;
    const std::string folder = RealPath(docDir);
    const std::string file = RealPath(document);
    if (folder.empty() || file.empty()) return nullptr;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    if (file.compare(0, prefix.size(), prefix) != 0) return nullptr;
    return TFileStream::Open(file);
}

}  // namespace

void THttpConnection::DispatchRequest() {
    Document = ResolveDocument(DocDir, Path, DefaultDoc);
    if (RequestMethod == "GET") HandleGet();
    else if (RequestMethod == "POST") HandlePost();
    else if (RequestMethod == "HEAD") HandleHead();
    else {
        SendNotFound();
        CloseDelayed();
    }
}

void THttpConnection::HandleGet() {
    THttpGetFlag flags = gfServeFile;
    FireGetDocument(flags);
    AnswerDocumentEvent(flags, true);
}

void THttpConnection::HandleHead() {
    THttpGetFlag flags = gfServeFile;
    FireHeadDocument(flags);
    AnswerDocumentEvent(flags, false);
}

void THttpConnection::AnswerDocumentEvent(THttpGetFlag flags, bool withContent) {
    switch (flags) {
    case gfServeFile:
        if (!SendFileReply(withContent)) {
            SendNotFound();
            CloseDelayed();
        }
        break;
    case gfServeStream:
        StartStreaming();
        break;
    case gfHandlerReplies:
        break;
    case gfNotFound:
        SendNotFound();
        CloseDelayed();
        break;
    default:
        CloseDelayed();
        break;
    }
}

void THttpConnection::HandlePost() {
    THttpGetFlag flags = gfNotFound;
    FirePostDocument(flags);
    if (flags == gfNotFound) {
        SendNotFound();
        CloseDelayed();
    } else if (flags == gfTakePostedData) {
        TakesPostedData = true;
    }
}

void THttpConnection::SendNotFound() { SendStr(NotFoundResponse(RequestVersion, Path)); }

bool THttpConnection::SendFileReply(bool withContent) {
    std::unique_ptr<TFileStream> file = OpenBelow(DocDir, Document);
    if (!file) return false;
    FileTime = FileModifiedTime(Document);
    FileContentType = ContentTypeFor(Document);
    ContentStream = std::move(file);
    const int64_t size = ContentStream->Size();
    if (!withContent) ContentStream->SeekToEnd();
    OnDataSent = TDataSent(this, &THttpConnection::SendNextChunk);
    PutDataInSendBuffer(FileReplyHeader(RequestVersion, FileContentType, size, FileTime));
    // With content the header leaves together with the first chunk.
    if (withContent) StartStreaming();
    else Send(nullptr, 0);
    return true;
}

void THttpConnection::StartStreaming() {
    if (!ContentStream) {
        CloseDelayed();
        return;
    }
    if (!ChunkBuffer) ChunkBuffer = std::make_unique_for_overwrite<char[]>(kChunkSize);
    OnDataSent = TDataSent(this, &THttpConnection::SendNextChunk);
    SendNextChunk(this, 0);
}

void THttpConnection::SendNextChunk(TObject*, uint16_t) {
    // While the network takes each chunk at once the next follows at once,
    // up to a few per notice so that other connections get their turn.
    for (size_t i = 0; i < kChunksPerNotice && ContentStream; ++i) {
        const long n = ContentStream->Read(ChunkBuffer.get(), kChunkSize);
        if (n <= 0) {
            // End of content (a read error ends it too).
            ContentStream.reset();
            ShutDown(1);
            PostMessage(WM_REQUEST_DONE);
            return;
        }
        if (State() != wsConnected) return;  // dropped; the connection is going
        Send(ChunkBuffer.get(), static_cast<size_t>(n));
        if (BufferedBytes() > 0 || State() != wsConnected) return;
    }
}

void THttpConnection::RequestDone() {
    Phase = rpRequestLine;
    // The sending side is already shut down; a kept connection closes when
    // the client closes it.
    if (!IsKeepAlive(HdrConnection)) CloseDelayed();
}
