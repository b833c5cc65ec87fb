#pragma once
// A screen-sharing video stream from PipeWire that keeps a copy of its
// newest frame. PipeWire's loop runs inside the program's own event loop (its
// poll descriptor is one more socket notifier), so frames arrive on the one
// thread like every other event and nothing is locked.
#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameConversion.h"

class QSocketNotifier;
struct pw_buffer;
struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_registry;
struct pw_stream;

class PipeWireStream {
public:
    // Connects to the PipeWire remote `fd` (taken over, closed with the
    // stream) and asks node `nodeId` for its frames at most
    // `framesPerSecond` times a second, in shared memory. Raises Exception
    // when PipeWire cannot be reached.
    PipeWireStream(int fd, uint32_t nodeId, int framesPerSecond);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Runs what PipeWire has waiting, without blocking.
    void Dispatch();
    bool HasFrame() const { return latest_.has_value(); }
    // The newest frame as a picture of the stream's size; null before the
    // first frame.
    QImage LatestFrame();
    // True once the stream can deliver no more frames: its node went away,
    // PipeWire failed or the connection closed.
    bool Ended() const { return !endReason_.empty(); }
    // What ended it, for logs; empty while it runs.
    const std::string& EndReason() const { return endReason_; }

    // PipeWire's callbacks, through the C shims in the source file.
    void OnStateChanged(int state, const char* error);
    void OnFormat(const struct spa_pod* param);
    void OnProcess();
    void OnCoreError(uint32_t id, int res, const char* message);
    void OnGlobalRemoved(uint32_t id);

private:
    struct Hooks;
    // A frame's pixels as the stream sent them, with their layout.
    struct Frame {
        std::vector<uint8_t> bytes;
        int width = 0;
        int height = 0;
        int stride = 0;
        FrameFormat format = FrameFormat::BGRx;
    };
    void Keep(const pw_buffer& buffer);
    void End(const std::string& reason);
    // Disconnects and frees everything PipeWire gave, in reverse order.
    void Release();

    uint32_t nodeId_;
    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The newest frame, copied out of its buffer so that every buffer goes
    // back to the producer at once.
    std::optional<Frame> latest_;
    std::optional<FrameFormat> format_;
    int width_ = 0;
    int height_ = 0;
    bool streaming_ = false;
    std::string endReason_;
};
