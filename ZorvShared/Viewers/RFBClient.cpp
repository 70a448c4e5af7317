#include "ZorvShared/Viewers/RFBClient.hpp"

#include <algorithm>
#include <cstdio>
#include <new>

#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/Viewers/RFBCrypto.hpp"
#include "ZorvShared/Viewers/SSHTunnelRFBTransport.hpp"
#include "ZorvShared/Viewers/TCPRFBTransport.hpp"

namespace zorv {

namespace {

const Logger& rfbLog() {
    static const Logger log("com.zorv.remote.client", "rfb");
    return log;
}

std::uint16_t be16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                                      static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Reads `count` bytes in pieces and drops them: a message too long to keep still has to be consumed
// to stay in step with the stream.
RFBTask<void> skip(RFBTransport& t, std::uint64_t count) {
    constexpr std::uint64_t piece = 64 * 1024;
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min(count, piece));
        auto got = co_await t.recv(n);
        if (!got) co_return fail(std::move(got).error());
        count -= n;
    }
    co_return Result<void, RFBFailure>{};
}

}  // namespace

std::shared_ptr<RFBClient> RFBClient::create(Executor executor, std::shared_ptr<Clock> clock,
                                             ConnectionProfile profile, ConnectionCredential credential,
                                             std::shared_ptr<RFBTransport> transport) {
    return std::shared_ptr<RFBClient>(new RFBClient(std::move(executor), std::move(clock), std::move(profile),
                                                    std::move(credential), std::move(transport)));
}

RFBClient::RFBClient(Executor executor, std::shared_ptr<Clock> clock, ConnectionProfile profile,
                     ConnectionCredential credential, std::shared_ptr<RFBTransport> transport)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      profile_(std::move(profile)),
      credential_(std::move(credential)),
      injectedTransport_(std::move(transport)),
      frames_(ValueStream<FrameBufferDelta>::make(executor_)),
      states_(ValueStream<RFBState>::make(executor_)),
      cutTexts_(ValueStream<std::string>::make(executor_)) {
    viewOnly_ = profile_.options.vncViewOnly.value_or(false);
    publishState(RFBState{RFBState::Idle{}});
}

RFBClient::~RFBClient() = default;

std::string RFBClient::updateRequest(bool incremental, int width, int height) {
    std::string out = {'\x03', static_cast<char>(incremental ? 1 : 0)};
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(std::clamp(width, 0, 0xFFFF)));
    put16(out, static_cast<std::uint32_t>(std::clamp(height, 0, 0xFFFF)));
    return out;
}

std::string RFBClient::latin1FromUTF8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // A run of ASCII is the same bytes in ISO 8859-1: copied whole, so a clipboard of tens of
        // megabytes costs a copy, not a decode per character.
        std::size_t asciiEnd = i;
        while (asciiEnd < size && static_cast<unsigned char>(text[asciiEnd]) < 0x80) ++asciiEnd;
        out.append(text, i, asciiEnd - i);
        i = asciiEnd;
        if (i == size) break;
        const auto cp = utf8CodePointAt(text, i);
        // What ISO 8859-1 cannot hold, and bytes that are not UTF-8, become '?'.
        out.push_back(cp && cp->value <= 0xFF ? static_cast<char>(cp->value) : '?');
        i += cp ? cp->length : 1;
    }
    return out;
}

std::string RFBClient::utf8FromLatin1(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// ---- connection set-up ----

RFBResult<std::shared_ptr<RFBTransport>> RFBClient::makeTransport() {
    if (injectedTransport_) return injectedTransport_;
    // A port that does not fit 16 bits is refused rather than wrapped onto some other port.
    if (profile_.port < 0 || profile_.port > 65535)
        return fail(
            RFBError::tunnelUnavailable("port " + std::to_string(profile_.port) + " is outside 0 to 65535"));
    const auto port = static_cast<std::uint16_t>(profile_.port);
    if (profile_.options.vncOverSSH.value_or(false) && profile_.options.vncSSHProfileId)
        return std::shared_ptr<RFBTransport>(
            std::make_shared<SSHTunnelRFBTransport>(*profile_.options.vncSSHProfileId, profile_.host, port));
    return std::shared_ptr<RFBTransport>(std::make_shared<TCPRFBTransport>(executor_, profile_.host, port));
}

RFBTask<void> RFBClient::connect() {
    auto self = shared_from_this();
    // The time limit closes the transport, which ends whatever the handshake waits for.
    TaskHandle timer;
    std::weak_ptr<RFBClient> weak = self;
    timer.start(
        executor_,
        [weak, clock = clock_](CancelToken token) -> Task<void> {
            const bool slept = co_await clock->sleep(handshakeTimeout, token);
            if (!slept || token.cancelled()) co_return;
            auto client = weak.lock();
            if (!client) co_return;
            client->timedOut_ = true;
            if (auto t = client->transport_) co_await t->close();
        },
        "rfb handshake limit");
    auto result = co_await performConnectHandshake();
    timer.cancel();
    if (timedOut_) {
        // The handshake may have got through in the moment the limit struck: the limit still wins,
        // since the transport is closed.
        co_await disconnectLocal(std::string(timeoutReason));
        co_return fail(RFBError::tunnelUnavailable(timeoutReason));
    }
    // A failed handshake ends the connection with its reason, so that the screen shows why instead
    // of waiting on a connection that will never come.
    if (!result) co_await disconnectLocal(result.error().description());
    co_return result;
}

RFBTask<void> RFBClient::performConnectHandshake() {
    publishState(RFBState{RFBState::Connecting{}});
    auto made = makeTransport();
    if (!made) {
        publishState(RFBState{RFBState::Disconnected{made.error().description()}});
        frames_->finish();
        states_->finish();
        cutTexts_->finish();
        co_return fail(made.error());
    }
    transport_ = *made;
    auto t = transport_;
    if (auto started = co_await t->start(); !started) co_return fail(std::move(started).error());
    publishState(RFBState{RFBState::Handshaking{}});
    if (auto r = co_await negotiateProtocol(*t); !r) co_return r;
    publishState(RFBState{RFBState::Authorising{}});
    if (auto r = co_await negotiateSecurity(*t); !r) co_return r;
    if (auto r = co_await t->send(std::string(1, '\x01')); !r) co_return r;  // ClientInit, shared
    if (auto r = co_await serverInit(*t); !r) co_return r;
    decoder_ = std::make_shared<RFBDecoder>(pixelFormat_, width_, height_);
    static const std::string setEncodings = {'\x02', '\x00', '\x00', '\x06', '\x00', '\x00', '\x00',
                                             '\x05', '\x00', '\x00', '\x00', '\x02', '\x00', '\x00',
                                             '\x00', '\x01', '\x00', '\x00', '\x00', '\x00', '\xFF',
                                             '\xFF', '\xFF', '\x11', '\xFF', '\xFF', '\xFF', '\x21'};
    if (auto r = co_await t->send(setEncodings); !r) co_return r;
    if (auto r = co_await t->send(updateRequest(false, width_, height_)); !r) co_return r;
    if (timedOut_ || transport_ != t) co_return fail(RFBError::transportClosed());
    publishState(RFBState{RFBState::Connected{serverName_, width_, height_}});
    frames_->push(FrameBufferDelta{FrameBufferDelta::Resize{width_, height_, serverName_}});
    running_ = true;
    startReaderLoop();
    startRequestLoop(false);
    co_return Result<void, RFBFailure>{};
}

RFBTask<void> RFBClient::negotiateProtocol(RFBTransport& t) {
    auto version = co_await t.recv(12);
    if (!version) co_return fail(std::move(version).error());
    const std::string& v = *version;
    const bool ascii =
        std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii || v.rfind("RFB ", 0) != 0) co_return fail(RFBError::protocolMismatch(hexEncode(v)));
    co_return co_await t.send("RFB 003.008\n");
}

RFBTask<std::string> RFBClient::readReason(RFBTransport& t, const char* fallback) {
    auto length = co_await t.recv(4);
    if (!length) co_return fail(std::move(length).error());
    const std::uint32_t n = be32(*length, 0);
    // A reason longer than any a person could read is not worth waiting for: the connection
    // fails either way.
    if (n > maxReasonBytes) co_return std::string(fallback);
    auto text = co_await t.recv(n);
    if (!text || !isValidUtf8(*text)) co_return std::string(fallback);
    co_return std::move(*text);
}

RFBTask<void> RFBClient::negotiateSecurity(RFBTransport& t) {
    auto count = co_await t.recv(1);
    if (!count) co_return fail(std::move(count).error());
    const auto n = static_cast<unsigned char>((*count)[0]);
    if (n == 0) {
        auto reason = co_await readReason(t, "unspecified");
        if (!reason) co_return fail(std::move(reason).error());
        co_return fail(RFBError::authFailed(*reason));
    }
    auto offered = co_await t.recv(n);
    if (!offered) co_return fail(std::move(offered).error());
    const std::string& types = *offered;
    const auto has = [&](char type) { return types.find(type) != std::string::npos; };
    std::optional<std::string> username;
    if (profile_.username && !profile_.username->empty()) username = *profile_.username;
    char chosen = 0;
    if (has('\x1e') && username)
        chosen = 30;
    else if (has('\x02'))
        chosen = 2;
    else if (has('\x01'))
        chosen = 1;
    else
        co_return fail(RFBError::unsupportedSecurity(std::vector<std::uint8_t>(types.begin(), types.end())));
    if (auto r = co_await t.send(std::string(1, chosen)); !r) co_return r;

    if (chosen == 30) {
        if (auto r = co_await negotiateAppleDHAuth(t, *username); !r) co_return r;
    } else if (chosen == 2) {
        if (!credential_.vncPassword || credential_.vncPassword->empty())
            co_return fail(RFBError::authFailed("VNC password required but none provided"));
        auto challenge = co_await t.recv(16);
        if (!challenge) co_return fail(std::move(challenge).error());
        auto response = RFBCrypto::vncAuthResponse(credential_.vncPassword->copyString(), *challenge);
        if (!response) co_return fail(response.error());
        if (auto r = co_await t.send(*response); !r) co_return r;
    }

    auto result = co_await t.recv(4);
    if (!result) co_return fail(std::move(result).error());
    if (be32(*result, 0) == 0) co_return Result<void, RFBFailure>{};
    auto reason = co_await readReason(t, "auth rejected");
    if (!reason) co_return fail(std::move(reason).error());
    co_return fail(RFBError::authFailed(*reason));
}

RFBTask<void> RFBClient::negotiateAppleDHAuth(RFBTransport& t, const std::string& username) {
    if (!credential_.vncPassword || credential_.vncPassword->empty())
        co_return fail(
            RFBError::authFailed("macOS account password required for Screen Sharing authentication"));
    auto header = co_await t.recv(4);
    if (!header) co_return fail(std::move(header).error());
    const std::uint16_t generator = be16(*header, 0);
    const std::uint16_t keyLength = be16(*header, 2);
    if (keyLength == 0 || keyLength > 1024)
        co_return fail(RFBError::authFailed("Apple DH: implausible key length " + std::to_string(keyLength)));
    auto prime = co_await t.recv(keyLength);
    if (!prime) co_return fail(std::move(prime).error());
    auto serverKey = co_await t.recv(keyLength);
    if (!serverKey) co_return fail(std::move(serverKey).error());
    auto response = RFBCrypto::ardAuthResponse(generator, keyLength, *prime, *serverKey, username,
                                               credential_.vncPassword->copyString());
    if (!response) co_return fail(response.error());
    if (auto r = co_await t.send(response->ciphertext); !r) co_return r;
    co_return co_await t.send(response->publicKey);
}

RFBResult<void> RFBClient::frameBufferFits(const char* what, int width, int height) {
    const auto size = [&] {
        return std::string(what) + " " + std::to_string(width) + "x" + std::to_string(height);
    };
    if (width > maxSide || height > maxSide)
        return fail(RFBError::badMessage(size() + " is larger than " + std::to_string(maxSide)));
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 > maxFrameBufferBytes)
        return fail(RFBError::badMessage(size() + " needs more than " +
                                         std::to_string(maxFrameBufferBytes >> 20) + " MiB"));
    return {};
}

RFBTask<void> RFBClient::serverInit(RFBTransport& t) {
    auto init = co_await t.recv(24);
    if (!init) co_return fail(std::move(init).error());
    const int width = be16(*init, 0);
    const int height = be16(*init, 2);
    if (auto fits = frameBufferFits("frame buffer", width, height); !fits) co_return fail(fits.error());
    const std::uint32_t nameLength = be32(*init, 20);
    if (nameLength > maxReasonBytes)
        co_return fail(RFBError::badMessage("desktop name of " + std::to_string(nameLength) + " bytes"));
    std::string name = profile_.host;
    if (auto bytes = co_await t.recv(nameLength); bytes && isValidUtf8(*bytes)) name = std::move(*bytes);
    width_ = width;
    height_ = height;
    serverName_ = std::move(name);
    std::string setPixelFormat = {'\x00', '\x00', '\x00', '\x00'};
    for (auto b : RFBPixelFormat::bgra32.wireBytes()) setPixelFormat.push_back(static_cast<char>(b));
    // Every server is asked for bgra32, and RFB has pixel data follow the client's format: the
    // decoder reads bgra32 whatever the server's own format was.
    pixelFormat_ = RFBPixelFormat::bgra32;
    co_return co_await t.send(std::move(setPixelFormat));
}

// ---- after the handshake ----

void RFBClient::startReaderLoop() {
    std::weak_ptr<RFBClient> weak = weak_from_this();
    readerTask_.start(
        executor_,
        [weak](CancelToken token) -> Task<void> {
            while (!token.cancelled()) {
                std::shared_ptr<ValueStream<FrameBufferDelta>> behind;
                {
                    auto client = weak.lock();
                    if (!client || !client->running_) co_return;
                    std::optional<RFBError> thrown;
                    Result<void, RFBFailure> r;
                    try {
                        r = co_await client->readOne();
                    } catch (const std::bad_alloc&) {
                        thrown = RFBError::badMessage("could not be read: out of memory");
                    } catch (const std::exception& e) {
                        thrown = RFBError::badMessage(std::string("could not be read: ") + e.what());
                    }
                    if (token.cancelled()) co_return;
                    if (thrown) r = fail(RFBFailure(*thrown));
                    if (!r) {
                        rfbLog().info("connection ended: {}", pub(r.error().description()));
                        co_await client->disconnectLocal(r.error().description());
                        co_return;
                    }
                    if (client->queuedFrameBytes_ > maxQueuedFrameBytes) {
                        behind = client->frames_;
                        client->queuedFrameBytes_ = 0;
                    }
                }
                // The viewer is behind: wait until it has taken everything, without holding the client
                // (a client dropped meanwhile cancels this task).
                if (behind) co_await behind->drained(token);
            }
        },
        "rfb reader");
}

void RFBClient::startRequestLoop(bool fullUpdateFirst) {
    std::weak_ptr<RFBClient> weak = weak_from_this();
    requestTask_.start(
        executor_,
        [weak, fullUpdateFirst](CancelToken token) -> Task<void> {
            std::shared_ptr<Clock> clock;
            {
                auto client = weak.lock();
                if (!client || !client->running_) co_return;
                clock = client->clock_;
                if (fullUpdateFirst) {
                    if (auto t = client->transport_)
                        (void)co_await t->send(updateRequest(false, client->width_, client->height_));
                }
            }
            while (!token.cancelled()) {
                {
                    auto client = weak.lock();
                    if (!client || !client->running_) co_return;
                    // A failed request is left to the reader, which notices a broken stream.
                    if (auto t = client->transport_)
                        (void)co_await t->send(updateRequest(true, client->width_, client->height_));
                }
                if (token.cancelled()) co_return;
                if (!co_await clock->sleep(updateInterval, token)) co_return;
            }
        },
        "rfb update requests");
}

RFBTask<void> RFBClient::readOne() {
    auto t = transport_;
    auto decoder = decoder_;
    if (!t || !decoder) co_return Result<void, RFBFailure>{};
    if (rectanglesLeft_ > 0) {
        if (auto r = co_await readRectangle(*t); !r) co_return r;
        if (transport_ != t) co_return fail(RFBError::transportClosed());
        // The update's end, after its last rectangle.
        if (--rectanglesLeft_ == 0) frames_->push(FrameBufferDelta{FrameBufferDelta::Flush{}});
        co_return Result<void, RFBFailure>{};
    }
    auto type = co_await t->recv(1);
    if (!type) co_return fail(std::move(type).error());
    const auto raw = static_cast<unsigned char>((*type)[0]);
    const auto message = serverMessageFromRaw(raw);
    if (!message) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", raw);
        co_return fail(RFBError::badMessage(std::string("unknown server message 0x") + hex));
    }
    switch (*message) {
        case ServerMessage::framebufferUpdate: {
            auto header = co_await t->recv(3);
            if (!header) co_return fail(std::move(header).error());
            rectanglesLeft_ = be16(*header, 1);
            if (rectanglesLeft_ == 0) frames_->push(FrameBufferDelta{FrameBufferDelta::Flush{}});
            break;
        }
        case ServerMessage::setColourMapEntries: {
            auto header = co_await t->recv(5);
            if (!header) co_return fail(std::move(header).error());
            const std::size_t colours = be16(*header, 3);
            if (auto r = co_await t->recv(6 * colours); !r) co_return fail(std::move(r).error());
            break;
        }
        case ServerMessage::bell:
            break;
        case ServerMessage::serverCutText: {
            auto header = co_await t->recv(7);
            if (!header) co_return fail(std::move(header).error());
            const std::uint32_t length = be32(*header, 3);
            if (length == 0) break;
            if (length > maxCutTextBytes) {
                rfbLog().info("dropped server cut text of {} bytes", length);
                if (auto r = co_await skip(*t, length); !r) co_return r;
                break;
            }
            auto text = co_await t->recv(length);
            if (!text) co_return fail(std::move(text).error());
            cutTexts_->push(utf8FromLatin1(*text));
            break;
        }
    }
    co_return Result<void, RFBFailure>{};
}

RFBTask<void> RFBClient::readRectangle(RFBTransport& t) {
    auto header = co_await t.recv(12);
    if (!header) co_return fail(std::move(header).error());
    const int x = be16(*header, 0), y = be16(*header, 2), w = be16(*header, 4), h = be16(*header, 6);
    const auto encoding = static_cast<std::int32_t>(be32(*header, 8));
    auto decoder = decoder_;
    if (!decoder) co_return fail(RFBError::transportClosed());
    if (encoding == static_cast<std::int32_t>(RFBEncoding::desktopSize)) {
        if (auto fits = frameBufferFits("desktop size", w, h); !fits) co_return fail(fits.error());
        width_ = w;
        height_ = h;
        decoder->setFrameBufferSize(w, h);
        frames_->push(FrameBufferDelta{FrameBufferDelta::Resize{w, h, serverName_}});
        co_return Result<void, RFBFailure>{};
    }
    const auto publish = [this](Result<FrameBufferDelta, RFBFailure> decoded) -> Result<void, RFBFailure> {
        if (!decoded) return fail(std::move(decoded).error());
        publishFrame(std::move(*decoded));
        return {};
    };
    switch (encoding) {
        case static_cast<std::int32_t>(RFBEncoding::raw):
            co_return publish(co_await decoder->decodeRaw(x, y, w, h, t));
        case static_cast<std::int32_t>(RFBEncoding::copyRect): {
            auto src = co_await t.recv(4);
            if (!src) co_return fail(std::move(src).error());
            co_return publish(
                FrameBufferDelta{FrameBufferDelta::Copy{x, y, w, h, be16(*src, 0), be16(*src, 2)}});
        }
        case static_cast<std::int32_t>(RFBEncoding::rre):
            co_return publish(co_await decoder->decodeRRE(x, y, w, h, t));
        case static_cast<std::int32_t>(RFBEncoding::hextile):
            co_return publish(co_await decoder->decodeHextile(x, y, w, h, t));
        case static_cast<std::int32_t>(RFBEncoding::zrle):
            co_return publish(co_await decoder->decodeZRLE(x, y, w, h, t));
        case static_cast<std::int32_t>(RFBEncoding::cursor): {
            auto cursor = co_await decoder->decodeCursorPseudo(x, y, w, h, t);
            if (!cursor) co_return fail(std::move(cursor).error());
            for (auto& d : *cursor) publishFrame(std::move(d));
            break;
        }
        default:
            co_return fail(RFBError::encodingNotImplemented(encoding));
    }
    co_return Result<void, RFBFailure>{};
}

void RFBClient::publishFrame(FrameBufferDelta delta) {
    if (const auto* p = std::get_if<FrameBufferDelta::Pixels>(&delta.value)) {
        if (p->width <= 0 || p->height <= 0) return;
        queuedFrameBytes_ += p->bgra.size();
    } else if (const auto* c = std::get_if<FrameBufferDelta::Copy>(&delta.value)) {
        if (c->width <= 0 || c->height <= 0) return;
    } else if (const auto* k = std::get_if<FrameBufferDelta::Cursor>(&delta.value)) {
        queuedFrameBytes_ += k->bgra.size();
    }
    frames_->push(std::move(delta));
}

Task<void> RFBClient::send(RFBInput input) {
    auto self = shared_from_this();
    auto t = transport_;
    if (!running_ || !t) co_return;
    std::string bytes;
    if (const auto* p = std::get_if<RFBInput::Pointer>(&input.value)) {
        if (viewOnly_) co_return;
        bytes = {'\x05', static_cast<char>(p->buttons)};
        put16(bytes, static_cast<std::uint32_t>(std::clamp(p->x, 0, 0xFFFF)));
        put16(bytes, static_cast<std::uint32_t>(std::clamp(p->y, 0, 0xFFFF)));
    } else if (const auto* k = std::get_if<RFBInput::Key>(&input.value)) {
        if (viewOnly_) co_return;
        bytes = {'\x04', static_cast<char>(k->down ? 1 : 0), '\x00', '\x00'};
        put32(bytes, k->sym);
    } else {
        const auto& text = std::get<RFBInput::CutText>(input.value).text;
        const std::string latin1 = latin1FromUTF8(text);
        bytes = {'\x06', '\x00', '\x00', '\x00'};
        put32(bytes, static_cast<std::uint32_t>(latin1.size()));
        bytes += latin1;
    }
    if (auto r = co_await t->send(std::move(bytes)); !r) co_await disconnectLocal(r.error().description());
}

Task<void> RFBClient::disconnect() {
    auto self = shared_from_this();
    co_await disconnectLocal(std::nullopt);
}

void RFBClient::pause() {
    requestTask_.cancel();
}

void RFBClient::resume() {
    startRequestLoop(true);
}

Task<void> RFBClient::disconnectLocal(std::optional<std::string> reason) {
    if (!running_ && !transport_) co_return;
    running_ = false;
    readerTask_.cancel();
    requestTask_.cancel();
    if (auto t = std::exchange(transport_, nullptr)) co_await t->close();
    decoder_.reset();
    publishState(RFBState{RFBState::Disconnected{std::move(reason)}});
    frames_->finish();
    states_->finish();
    cutTexts_->finish();
}

}  // namespace zorv
