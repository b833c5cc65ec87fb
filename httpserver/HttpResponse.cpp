#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "HttpSrv.h"

namespace {

// A file opened for a request, with the size and time its one fstat gave.
class TDocumentFile : public TFileStream {
public:
    TDocumentFile(int fd, const struct stat& st) : TFileStream(fd, false), size_(st.st_size), modified_(st.st_mtime) {}
    int64_t Size() const override { return size_; }
    std::time_t Modified() const { return modified_; }

private:
    int64_t size_;
    std::time_t modified_;
};

using Clock = std::chrono::steady_clock;

// Non-blocking, so that a FIFO in the folder cannot stall the opening.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Takes over `fd` when it is a regular file; closes it otherwise.
std::unique_ptr<TDocumentFile> Examined(int fd) {
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<TDocumentFile>(fd, st);
}

// The real location of `path`, when it exists.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The real document folder, with "/" at the end. The folder rarely changes,
// so the last answer is kept (one thread, no lock).
const std::string& RealFolder(const std::string& docDir) {
    static std::string lastDir, lastReal;
    if (docDir != lastDir || lastReal.empty()) {
        lastReal = RealPath(docDir);
        if (!lastReal.empty() && lastReal.back() != '/') lastReal += '/';
        lastDir = docDir;
    }
    return lastReal;
}

// Where an open file really lies: the kernel's name for the descriptor,
// which has every symbolic link resolved.
std::string OpenedPath(int fd, const std::string& document) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n > 0 && static_cast<size_t>(n) < sizeof target) return std::string(target, static_cast<size_t>(n));
    return RealPath(document);
}

// Opens `document` by its name and keeps it only when it lies, with every
// symbolic link followed, inside `docDir`. For what the folder's
// descriptor cannot open: an absolute link that leads back inside, a
// document a handler named elsewhere, a kernel without openat2.
std::unique_ptr<TDocumentFile> OpenByRealPath(const std::string& docDir, const std::string& document) {
    std::unique_ptr<TDocumentFile> file = Examined(::open(document.c_str(), kOpenFlags));
    if (!file) return nullptr;
    const std::string& folder = RealFolder(docDir);
    const std::string where = OpenedPath(file->Handle(), document);
    if (folder.empty() || where.compare(0, folder.size(), folder) != 0) return nullptr;
    return file;
}

// The document folder, held open so that files are opened relative to it.
// The descriptor is compared with the folder's name now and then, so a
// folder replaced under the same name is taken up (one thread, no lock).
class DocumentFolder {
public:
    ~DocumentFolder() { Close(); }

    // The folder's descriptor; -1 when it cannot be opened.
    int Descriptor(const std::string& docDir) {
        const Clock::time_point now = Clock::now();
        if (fd_ < 0 || docDir != dir_) Open(docDir, now);
        else if (now - checked_ >= kFolderCheckInterval) Check(now);
        return fd_;
    }

private:
    void Open(const std::string& docDir, Clock::time_point now) {
        Close();
        dir_ = docDir;
        checked_ = now;
        fd_ = ::open(docDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
    }
    void Check(Clock::time_point now) {
        checked_ = now;
        struct stat st {};
        if (::stat(dir_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) Open(dir_, now);
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string dir_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    Clock::time_point checked_{};
};

// Opens `name` below the folder `dirFd`. The kernel resolves every part and
// every link inside the folder and refuses, with EXDEV, any step out of it
// ("..", an absolute name or link, a link leading out).
int OpenBeneath(int dirFd, const char* name) {
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, name, &how, sizeof how));
}

// Opens `document` only when it lies, with every symbolic link followed,
// inside `docDir`: one call relative to the folder's descriptor, which
// makes the kernel keep it inside, and no look-up of where it landed.
std::unique_ptr<TDocumentFile> OpenBelow(const std::string& docDir, const std::string& document) {
    if (document.empty()) return nullptr;
    static DocumentFolder folder;
    static bool beneathAvailable = true;
    if (beneathAvailable && document.compare(0, docDir.size(), docDir) == 0) {
        const int dir = folder.Descriptor(docDir);
        if (dir < 0) return nullptr;
        const size_t start = document.find_first_not_of('/', docDir.size());
        const int fd = OpenBeneath(dir, start == std::string::npos ? "" : document.c_str() + start);
        if (fd >= 0) return Examined(fd);
        // EXDEV: a step out of the folder, or an absolute link that may
        // still lead inside: the general check decides.
        if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG) beneathAvailable = false;
        else if (errno != EXDEV) return nullptr;
    }
    return OpenByRealPath(docDir, document);
}

// Content is read into one buffer shared by all connections (they run one
// at a time); what the network does not take at once stays in the
// connection's send buffer.
char* SharedChunkBuffer() {
    static const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kChunkSize);
    return buffer.get();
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
    // Only a handler's own stream carries a header that can keep the
    // connection open; the server's own replies keep their HTTP/1.0 ending.
    if (flags != gfServeStream) KeepOpen = false;
    if (!CanSend()) {
        // No answer can reach the client: the sending side was shut down
        // after an earlier response on a kept connection, or the client has
        // gone. Nothing is opened, and a stream the handler supplied is let
        // go, so no descriptor is held for a request that is not answered.
        if (flags == gfServeFile) return;
        if (flags == gfServeStream && ContentStream) {
            ContentStream.reset();
            return;
        }
    }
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

void THttpConnection::SendNotFound() { SendStr(NotFoundResponse(StatusVersion(RequestVersion), Path)); }

bool THttpConnection::SendFileReply(bool withContent) {
    // An open file is a second descriptor: one the server has no room for
    // is answered as a file that cannot be opened.
    if (!HasDescriptorRoom()) return false;
    std::unique_ptr<TDocumentFile> file = OpenBelow(DocDir, Document);
    if (!file) return false;
    FileTime = file->Modified();  // the open file's own time: it may be replaced meanwhile
    FileContentType = ContentTypeFor(Document);
    ContentStream = std::move(file);
    SetHeldDescriptors(1);
    const int64_t size = ContentStream->Size();
    if (!withContent) ContentStream->SeekToEnd();
    OnDataSent = TDataSent(this, &THttpConnection::SendNextChunk);
    PutDataInSendBuffer(FileReplyHeader(StatusVersion(RequestVersion), FileContentType, size, FileTime));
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
    // A handler's own file counts as the server's files do.
    SetHeldDescriptors(dynamic_cast<TFileStream*>(ContentStream.get()) ? 1 : 0);
    OnDataSent = TDataSent(this, &THttpConnection::SendNextChunk);
    SendNextChunk(this, 0);
}

void THttpConnection::SendNextChunk(TObject*, uint16_t) {
    // While the network takes each chunk at once the next follows at once,
    // up to a few per notice so that other connections get their turn.
    for (size_t i = 0; i < kChunksPerNotice && ContentStream; ++i) {
        // A stream at its size has ended; no read is needed to find out.
        const long n = ContentStream->Position() >= ContentStream->Size() ? 0 : SendChunk();
        // The content ends (a read error ends it too) once all of it has
        // been handed over, whether or not the client has taken it yet: a
        // file kept for a client that does not read would be a descriptor
        // held for as long as it waits.
        if (n <= 0 || ContentStream->Position() >= ContentStream->Size()) {
            EndContent();
            return;
        }
        if (BufferedBytes() > 0 || State() != wsConnected) return;
    }
}

void THttpConnection::EndContent() {
    ContentStream.reset();
    SetHeldDescriptors(0);
    if (KeepOpen) {
        AwaitNextRequest();
        return;
    }
    // After the queue has drained; the drain limit ends a client that
    // never takes it.
    ShutDown(1);
    PostMessage(WM_REQUEST_DONE);
    // Without keep-alive the connection closes (gracefully, after the
    // queue) now rather than when the done message comes round: by then
    // the client has often read the response and closed its end, which
    // would cost a turn of the loop and a receive of its own.
    if (!IsKeepAlive(HdrConnection)) Close();
}

long THttpConnection::SendChunk() {
    // A file goes from the page cache to the socket without a copy here.
    if (auto* file = dynamic_cast<TFileStream*>(ContentStream.get())) {
        if (State() != wsConnected) return 1;  // dropped; the connection is going
        const int64_t left = file->Size() - file->Position();
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kChunkSize)));
        const size_t taken = SendFile(file->Handle(), file->Position(), want);
        file->Seek(file->Position() + static_cast<int64_t>(taken));
        return static_cast<long>(taken);
    }
    char* chunk = SharedChunkBuffer();
    const long n = ContentStream->Read(chunk, kChunkSize);
    if (n > 0 && State() == wsConnected) Send(chunk, static_cast<size_t>(n));
    return n;
}

void THttpConnection::AwaitNextRequest() {
    // A reply without content (HEAD) is still only queued.
    if (BufferedBytes() > 0 && CanSend()) Send(nullptr, 0);
    // Waiting starts now, not when a posted message comes round: a request
    // that follows at once is a request, and the idle limit closes the
    // connection if none comes.
    Phase = rpRequestLine;
    kept_ = true;
    waitingSince_ = std::chrono::steady_clock::now();
    // Lines held back while the answer was sent are taken from the loop,
    // so a run of requests answered at once does not nest.
    if (RcvdCount() > 0) PostMessage(WM_NEXT_REQUEST);
}

void THttpConnection::TakeWaitingRequests() {
    while (Phase != rpBody && State() == wsConnected && RcvdCount() > 0) {
        const std::string raw = ReceiveStr();
        if (raw.empty()) return;  // no whole line yet; reception brings the rest
        TakeLine(raw);
    }
}

void THttpConnection::RequestDone() {
    Phase = rpRequestLine;
    waitingSince_ = std::chrono::steady_clock::now();
    // The sending side is already shut down, and without keep-alive the
    // close was asked for as the content ended (EndContent); a kept
    // connection closes when the client closes it.
}
