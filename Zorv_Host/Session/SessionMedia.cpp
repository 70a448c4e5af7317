// The real media behind the session flows: StreamingPipeline as a capture run, WebRTCPublisher as
// the session's answering peer.

#include "Zorv_Host/Session/SessionMedia.hpp"

namespace zorv {

namespace {
class StreamingPipelineCapture final : public HostCapturePipeline {
public:
    explicit StreamingPipelineCapture(std::shared_ptr<StreamingPipeline> pipeline) : pipeline_(std::move(pipeline)) {}
    Task<Result<void, PipelineError>> start(StreamingPipeline::Request request) override {
        auto pipeline = pipeline_;  // kept alive for the wait
        auto started = co_await pipeline->start(std::move(request));
        co_return started;
    }
    Task<void> stop() override {
        auto pipeline = pipeline_;
        co_await pipeline->stop();
    }
    Task<bool> waitForVideoFrames(double timeoutSeconds, long minimumCount) override {
        auto pipeline = pipeline_;
        const bool frames = co_await pipeline->waitForVideoFrames(timeoutSeconds, minimumCount);
        co_return frames;
    }
    void setSecondarySink(StreamingPipeline::SecondarySink sink) override { pipeline_->setSecondarySink(std::move(sink)); }
    void setAudioSink(StreamingPipeline::AudioSink sink) override { pipeline_->setAudioSink(std::move(sink)); }
    void setCaptureLostHandler(StreamingPipeline::CaptureLostHandler handler) override {
        pipeline_->setCaptureLostHandler(std::move(handler));
    }
    std::optional<std::filesystem::path> outputURL() const override { return pipeline_->outputURL(); }
    std::optional<DisplayId> targetDisplayID() const override { return pipeline_->targetDisplayID(); }
    Task<void> setPrivacyCurtainEnabled(bool enabled, std::string reason) override {
        auto pipeline = pipeline_;
        co_await pipeline->setPrivacyCurtainEnabled(enabled, std::move(reason));
    }

private:
    std::shared_ptr<StreamingPipeline> pipeline_;
};
}  // namespace

std::function<std::shared_ptr<HostCapturePipeline>(const std::filesystem::path&)> makeStreamingPipelineFactory(
    StreamingPipeline::Services services) {
    return [services](const std::filesystem::path& recordingsDirectory) -> std::shared_ptr<HostCapturePipeline> {
        return std::make_shared<StreamingPipelineCapture>(StreamingPipeline::create(recordingsDirectory, services));
    };
}

PublisherFactory makeWebRTCPublisherFactory(Executor executor, WebRTCPublisher::Settings settings) {
    return [executor, settings](std::vector<IceServerSpec> iceServers, bool relayOnly, std::string sessionId,
                                std::string reporterDeviceId, std::function<void(const EncoderFallbackEvent&)> onEncoderFallback) {
        std::vector<rtc::IceServer> servers;
        for (auto& spec : iceServers) {
            rtc::IceServer server{std::move(spec.urls), {}, {}};
            // TURN entries carry both; an entry with only one of them is used without either.
            if (spec.username && spec.credential) {
                server.username = std::move(*spec.username);
                server.credential = std::move(*spec.credential);
            }
            servers.push_back(std::move(server));
        }
        return WebRTCPublisher::create(executor, std::move(servers), relayOnly, std::move(sessionId),
                                       std::move(reporterDeviceId), std::move(onEncoderFallback), settings);
    };
}

}  // namespace zorv
