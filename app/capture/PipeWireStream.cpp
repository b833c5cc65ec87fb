#include "PipeWireStream.h"

#include <QSocketNotifier>
#include <mutex>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include "Application.h"
#include "Exceptions.h"

struct PipeWireStream::Hooks {
    spa_hook stream{};
    spa_hook core{};
    spa_hook registry{};
};

namespace {

// Buffers wait with their frames until our loop runs. With four, the
// producer still has a free one after three frames came while the loop was
// busy: three seconds at the one frame a second the portal source asks for.
constexpr int kStreamBuffers = 4;

PipeWireStream* Self(void* data) { return static_cast<PipeWireStream*>(data); }

const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = [](void* d, pw_stream_state, pw_stream_state state, const char* error) {
        Self(d)->OnStateChanged(state, error);
    };
    e.param_changed = [](void* d, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format && param) Self(d)->OnFormat(param);
    };
    e.process = [](void* d) { Self(d)->OnProcess(); };
    return e;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = [](void* d, uint32_t id, int, int res, const char* message) { Self(d)->OnCoreError(id, res, message); };
    return e;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = [](void* d, uint32_t id) { Self(d)->OnGlobalRemoved(id); };
    return e;
}();

// PipeWire's video formats that ConvertFrame reads.
std::optional<FrameFormat> FrameFormatOf(uint32_t spaFormat) {
    switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRx: return FrameFormat::BGRx;
    case SPA_VIDEO_FORMAT_RGBx: return FrameFormat::RGBx;
    case SPA_VIDEO_FORMAT_xRGB: return FrameFormat::xRGB;
    case SPA_VIDEO_FORMAT_xBGR: return FrameFormat::xBGR;
    case SPA_VIDEO_FORMAT_BGRA: return FrameFormat::BGRA;
    case SPA_VIDEO_FORMAT_RGBA: return FrameFormat::RGBA;
    case SPA_VIDEO_FORMAT_ARGB: return FrameFormat::ARGB;
    case SPA_VIDEO_FORMAT_ABGR: return FrameFormat::ABGR;
    case SPA_VIDEO_FORMAT_RGB: return FrameFormat::RGB;
    case SPA_VIDEO_FORMAT_BGR: return FrameFormat::BGR;
    default: return std::nullopt;
    }
}

// Raw video in the formats above, any size, at most `fps` frames a second.
// No modifiers are offered, so producers do not choose DMA-BUF.
const spa_pod* VideoFormats(spa_pod_builder& b, int fps) {
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction rate{0, 1}, maxRate{uint32_t(fps), 1}, minRate{0, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(11, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR,
                               SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
}

// Buffers in memory we can read directly: plain pointers or shared memory;
// enough of them that the producer has one free while frames wait for our
// loop.
const spa_pod* SharedMemoryBuffers(spa_pod_builder& b) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(kStreamBuffers, 2, kStreamBuffers),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
}

// A buffer worth keeping holds a whole picture.
bool HoldsPicture(const pw_buffer* b) {
    const spa_buffer* buf = b->buffer;
    if (buf->n_datas < 1 || !buf->datas[0].data || !buf->datas[0].chunk) return false;
    const spa_chunk* chunk = buf->datas[0].chunk;
    return chunk->size > 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
}

}  // namespace

PipeWireStream::PipeWireStream(int fd, uint32_t nodeId, int framesPerSecond)
    : nodeId_(nodeId), hooks_(std::make_unique<Hooks>()) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_loop_new(nullptr);
    if (!loop_) {
        ::close(fd);
        throw Exception("Cannot capture the screen: PipeWire cannot be used");
    }
    pw_loop_enter(loop_);
    context_ = pw_context_new(loop_, nullptr, 0);
    core_ = context_ ? pw_context_connect_fd(context_, fd, nullptr, 0) : nullptr;
    if (!core_) {
        if (!context_) ::close(fd);
        Release();
        throw Exception("Cannot capture the screen: the screen's PipeWire stream cannot be reached");
    }
    pw_core_add_listener(core_, &hooks_->core, &kCoreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &hooks_->registry, &kRegistryEvents, this);

    stream_ = pw_stream_new(core_, "kelvane-screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(stream_, &hooks_->stream, &kStreamEvents, this);
    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const spa_pod* params[] = {VideoFormats(b, framesPerSecond)};
    // Without PW_STREAM_FLAG_RT_PROCESS frames arrive on this loop, not on
    // PipeWire's real-time thread.
    pw_stream_connect(stream_, PW_DIRECTION_INPUT, nodeId,
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                      PW_STREAM_FLAG_DONT_RECONNECT),
                      params, 1);

    notifier_ = std::make_unique<QSocketNotifier>(pw_loop_get_fd(loop_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, GuardedSlot([this] { Dispatch(); }));
    Dispatch();
}

PipeWireStream::~PipeWireStream() { Release(); }

void PipeWireStream::Release() {
    notifier_.reset();
    if (stream_) {
        pw_stream_disconnect(stream_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    registry_ = nullptr;
    if (core_) pw_core_disconnect(core_);
    core_ = nullptr;
    if (context_) pw_context_destroy(context_);
    context_ = nullptr;
    if (loop_) {
        pw_loop_leave(loop_);
        pw_loop_destroy(loop_);
    }
    loop_ = nullptr;
}

void PipeWireStream::Dispatch() {
    // Never blocks: the socket notifier only fires when PipeWire has work.
    while (loop_ && pw_loop_iterate(loop_, 0) > 0) {
    }
}

QImage PipeWireStream::LatestFrame() {
    Dispatch();
    if (!latest_) return {};
    const Frame& f = *latest_;
    return ConvertFrame(f.bytes.data(), f.bytes.size(), f.width, f.height, f.stride, f.format);
}

void PipeWireStream::End(const std::string& reason) {
    if (endReason_.empty()) endReason_ = reason;
}

void PipeWireStream::OnStateChanged(int state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR) End(std::string("stream error: ") + (error ? error : "unknown"));
    if (state == PW_STREAM_STATE_STREAMING) streaming_ = true;
    if (state == PW_STREAM_STATE_UNCONNECTED && streaming_) End("stream disconnected");
}

void PipeWireStream::OnFormat(const spa_pod* param) {
    spa_video_info_raw info{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
        End("format not understood");
        return;
    }
    format_ = FrameFormatOf(info.format);
    if (!format_) {
        End("unsupported video format " + std::to_string(info.format));
        return;
    }
    width_ = int(info.size.width);
    height_ = int(info.size.height);
    uint8_t bytes[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const spa_pod* params[] = {SharedMemoryBuffers(b)};
    pw_stream_update_params(stream_, params, 1);
}

void PipeWireStream::OnProcess() {
    // Drain the queue and hand every buffer straight back: wlroots' portal
    // sends a frame only when the screen changes, and a change that finds no
    // free buffer is lost until the next one. Only the newest picture is
    // copied.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
        if (!format_ || !HoldsPicture(b)) {
            pw_stream_queue_buffer(stream_, b);
            continue;
        }
        if (newest) pw_stream_queue_buffer(stream_, newest);
        newest = b;
    }
    if (!newest) return;
    Keep(*newest);
    pw_stream_queue_buffer(stream_, newest);
}

void PipeWireStream::Keep(const pw_buffer& buffer) {
    const spa_data& d = buffer.buffer->datas[0];
    const spa_chunk& chunk = *d.chunk;
    const uint32_t offset = chunk.offset % std::max<uint32_t>(d.maxsize, 1);
    const size_t size = std::min<size_t>(chunk.size, d.maxsize - offset);
    const uint8_t* bytes = static_cast<const uint8_t*>(d.data) + offset;
    if (!latest_) latest_.emplace();
    // assign() reuses the previous frame's memory.
    latest_->bytes.assign(bytes, bytes + size);
    latest_->width = width_;
    latest_->height = height_;
    latest_->stride = chunk.stride > 0 ? chunk.stride : width_ * FrameBytesPerPixel(*format_);
    latest_->format = *format_;
}

void PipeWireStream::OnCoreError(uint32_t id, int res, const char* message) {
    // Errors about the connection itself end everything; others concern
    // single objects and show up in the stream's state.
    if (id == PW_ID_CORE) End("PipeWire: " + std::string(message ? message : spa_strerror(res)));
}

void PipeWireStream::OnGlobalRemoved(uint32_t id) {
    if (id == nodeId_) End("the screen's stream was removed");
}
