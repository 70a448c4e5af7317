#include "Zorv_Host/Media/AudioForwarder.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

AudioForwarder::AudioForwarder(Send send) : send_(std::move(send)) { log_.info("AudioForwarder initialised"); }

std::int16_t AudioForwarder::floatSampleToInt16(float x) {
    if (!std::isfinite(x)) return 0;  // a NaN would make the conversion undefined
    if (x >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
}

std::optional<AudioForwarder::Pcm16> AudioForwarder::convert(const AudioSampleBuffer& buffer,
                                                             std::vector<std::int16_t>& scratch, const Logger* log) {
    const double rate = std::round(buffer.sampleRate);
    const std::int64_t channels = buffer.channels;
    if (!(rate >= 1) || channels < 1) return std::nullopt;
    const bool isFloat = (buffer.formatFlags & AudioSampleBuffer::kFormatIsFloat) != 0;
    const bool isInt = !isFloat && (buffer.formatFlags & AudioSampleBuffer::kFormatIsSignedInteger) != 0;
    if (!isFloat && !isInt) {
        if (log) {
            std::ostringstream hex;
            hex << std::hex << buffer.formatFlags;
            log->error("audio ingest: unknown PCM format flags=0x{}", pub(hex.str()));
        }
        return std::nullopt;
    }
    if (buffer.buffers.empty() || buffer.buffers[0].empty()) return std::nullopt;
    const std::size_t sampleSize = isFloat ? 4 : 2;
    const bool nonInterleaved = buffer.buffers.size() >= 2;
    const std::int64_t firstSamples = static_cast<std::int64_t>(buffer.buffers[0].size() / sampleSize);
    const std::int64_t frames = nonInterleaved ? firstSamples : firstSamples / channels;
    const std::int64_t outSamples = channels * frames;
    if (static_cast<std::int64_t>(scratch.size()) < outSamples) scratch.assign(static_cast<std::size_t>(outSamples), 0);

    auto sampleAt = [&](std::string_view bytes, std::int64_t i) -> std::int16_t {
        if (isFloat) {
            float f;
            std::memcpy(&f, bytes.data() + i * 4, 4);
            return floatSampleToInt16(f);
        }
        std::int16_t v;
        std::memcpy(&v, bytes.data() + i * 2, 2);
        return v;
    };

    if (!nonInterleaved) {
        for (std::int64_t i = 0; i < outSamples; ++i) scratch[static_cast<std::size_t>(i)] = sampleAt(buffer.buffers[0], i);
    } else {
        for (std::int64_t c = 0; c < channels; ++c) {
            const bool hasData = c < static_cast<std::int64_t>(buffer.buffers.size()) && !buffer.buffers[c].empty();
            // A channel without a buffer is silent, and a short buffer is not read past its end.
            const std::int64_t available = hasData ? static_cast<std::int64_t>(buffer.buffers[c].size() / sampleSize) : 0;
            for (std::int64_t f = 0; f < frames; ++f)
                scratch[static_cast<std::size_t>(f * channels + c)] = f < available ? sampleAt(buffer.buffers[c], f) : 0;
        }
    }

    Pcm16 out;
    out.sampleRate = static_cast<std::int64_t>(rate);
    out.channels = channels;
    out.frames = frames;
    out.nonInterleaved = nonInterleaved;
    out.isFloat = isFloat;
    out.littleEndianBytes.resize(static_cast<std::size_t>(outSamples) * 2);
    for (std::int64_t i = 0; i < outSamples; ++i) {
        const auto v = static_cast<std::uint16_t>(scratch[static_cast<std::size_t>(i)]);
        out.littleEndianBytes[static_cast<std::size_t>(i) * 2] = static_cast<char>(v & 0xFF);
        out.littleEndianBytes[static_cast<std::size_t>(i) * 2 + 1] = static_cast<char>(v >> 8);
    }
    return out;
}

void AudioForwarder::ingest(const AudioSampleBuffer& buffer) {
    const auto started = std::chrono::steady_clock::now();
    if (auto pcm = convert(buffer, int16Scratch_, &log_)) {
        send_(ControlMessage(ControlMessage::AudioFrame{pcm->sampleRate, pcm->channels, base64Encode(pcm->littleEndianBytes)}));
        std::lock_guard l(logLock_);
        ++framesForwarded_;
        if (framesForwarded_ == 1 || framesForwarded_ % 200 == 0)
            log_.info("audio frames forwarded: {} (sr={} ch={} frames={} nonInt={} isFloat={})", pub(framesForwarded_),
                      pub(pcm->sampleRate), pub(pcm->channels), pub(pcm->frames), pub(pcm->nonInterleaved),
                      pub(pcm->isFloat));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::lock_guard l(latencyLock_);
    hostProcessingLatencyMs_ = ms;
}

std::int64_t AudioForwarder::framesForwarded() const {
    std::lock_guard l(logLock_);
    return framesForwarded_;
}

double AudioForwarder::hostProcessingLatencyMs() const {
    std::lock_guard l(latencyLock_);
    return hostProcessingLatencyMs_;
}

}  // namespace zorv
