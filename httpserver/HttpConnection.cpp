#include "HttpSrv.h"

THttpConnection::THttpConnection(TComponent* owner) : TSocketClient(owner) {
    LineMode = true;
    LineEdit = false;
    LineEnd = std::string(1, '\n');  // one line feed
    LineLimit = kRequestLineLimit;
    OnDataAvailable = TDataAvailable(this, &THttpConnection::LineReceived);
}

THttpConnection::~THttpConnection() {
    try {
        OnFreed(this);
    } catch (...) {
        // The connection goes whatever its watcher does.
    }
}

void THttpConnection::FireGetDocument(THttpGetFlag& flags) { OnGetDocument(this, flags); }

void THttpConnection::FireHeadDocument(THttpGetFlag& flags) { OnHeadDocument(this, flags); }

void THttpConnection::FirePostDocument(THttpGetFlag& flags) { OnPostDocument(this, flags); }

void THttpConnection::LineReceived(TObject*, uint16_t error) {
    if (Phase == rpBody) {
        if (TakesPostedData && OnPostedData) {
            // The handler reads the waiting data itself.
            OnPostedData(this, error);
            return;
        }
        // On a kept connection the client's next request may arrive while
        // the answer is still being sent: it stays unread until then. A GET
        // or HEAD has no body, so what follows one while a handler has yet
        // to answer it (a handout being made) is the next request too; held
        // up to a header's worth, as a request being read would be.
        if (KeepOpen && ContentStream) return;
        if (RequestMethod == "GET" || RequestMethod == "HEAD") {
            if (RcvdCount() > kMaxHeaderBytes) Abort();
            return;
        }
        ReceivedLine = ReceiveStr();  // body without a taker is discarded
        return;
    }
    TakeLine(ReceiveStr());
}

void THttpConnection::TakeLine(const std::string& raw) {
    if (Phase == rpRequestLine) headerBytes_ = 0;
    headerBytes_ += raw.size();
    if (headerBytes_ > kMaxHeaderBytes) {
        Abort();
        return;
    }
    ReceivedLine = StripLineEnd(raw);
    if (Phase == rpRequestLine) {
        StartRequest();
        return;
    }
    if (ReceivedLine.empty()) {
        // Data arriving while a document event runs counts as body,
        // unless the answer keeps the connection open (LineReceived).
        Phase = rpBody;
        DispatchRequest();
        return;
    }
    TakeHeaderLine(ReceivedLine);
}

void THttpConnection::StartRequest() {
    HdrContentType.clear();
    HdrAccept.clear();
    HdrReferer.clear();
    HdrAcceptLanguage.clear();
    HdrAcceptEncoding.clear();
    HdrUserAgent.clear();
    HdrHost.clear();
    HdrConnection.clear();
    HdrContentLength = 0;
    HeaderLines.clear();
    TakesPostedData = false;
    KeepOpen = false;
    TRequestLine line = ParseRequestLine(ReceivedLine);
    RequestMethod = std::move(line.Method);
    Path = std::move(line.Path);
    Params = std::move(line.Params);
    RequestVersion = std::move(line.Version);
    Phase = rpHeaderLines;
}

void THttpConnection::TakeHeaderLine(const std::string& line) {
    THeaderPick pick = PickHeaderField(line);
    switch (pick.Field) {
    case THeaderField::None: break;
    case THeaderField::ContentType: HdrContentType = std::move(pick.Value); break;
    case THeaderField::ContentLength: {
        // A value that does not convert leaves the field as it was.
        int value = 0;
        if (TryStrToInt(pick.Value, value)) HdrContentLength = value;
        break;
    }
    case THeaderField::Accept: HdrAccept = std::move(pick.Value); break;
    case THeaderField::Referer: HdrReferer = std::move(pick.Value); break;
    case THeaderField::AcceptLanguage: HdrAcceptLanguage = std::move(pick.Value); break;
    case THeaderField::AcceptEncoding: HdrAcceptEncoding = std::move(pick.Value); break;
    case THeaderField::UserAgent: HdrUserAgent = std::move(pick.Value); break;
    case THeaderField::Host: HdrHost = std::move(pick.Value); break;
    case THeaderField::Connection: HdrConnection = std::move(pick.Value); break;
    }
    HeaderLines.push_back(line);
}

void THttpConnection::WndProc(unsigned msg, intptr_t param) {
    if (msg == WM_REQUEST_DONE) RequestDone();
    else if (msg == WM_NEXT_REQUEST) TakeWaitingRequests();
    else TSocketClient::WndProc(msg, param);
}
