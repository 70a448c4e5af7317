#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv {

const RFBPixelFormat RFBPixelFormat::bgra32{32, 24, false, true, 255, 255, 255, 16, 8, 0};

std::vector<std::uint8_t> RFBPixelFormat::wireBytes() const {
    return {
        bitsPerPixel,
        depth,
        static_cast<std::uint8_t>(bigEndian ? 1 : 0),
        static_cast<std::uint8_t>(trueColor ? 1 : 0),
        static_cast<std::uint8_t>(redMax >> 8),
        static_cast<std::uint8_t>(redMax & 0xFF),
        static_cast<std::uint8_t>(greenMax >> 8),
        static_cast<std::uint8_t>(greenMax & 0xFF),
        static_cast<std::uint8_t>(blueMax >> 8),
        static_cast<std::uint8_t>(blueMax & 0xFF),
        redShift,
        greenShift,
        blueShift,
        0,
        0,
        0,
    };
}

std::optional<RFBPixelFormat> RFBPixelFormat::from(const std::vector<std::uint8_t>& b) {
    if (b.size() < 16) return std::nullopt;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); };
    return RFBPixelFormat{b[0], b[1], b[2] != 0, b[3] != 0, u16(4), u16(6), u16(8), b[10], b[11], b[12]};
}

std::optional<RFBEncoding> rfbEncodingFromRaw(std::int32_t raw) {
    switch (raw) {
        case 0: return RFBEncoding::raw;
        case 1: return RFBEncoding::copyRect;
        case 2: return RFBEncoding::rre;
        case 5: return RFBEncoding::hextile;
        case 16: return RFBEncoding::zrle;
        case 7: return RFBEncoding::tight;
        case -239: return RFBEncoding::cursor;
        case -223: return RFBEncoding::desktopSize;
        default: return std::nullopt;
    }
}

std::string RFBError::description() const {
    switch (kind) {
        case Kind::protocolMismatch: return "Unsupported RFB protocol: " + message;
        case Kind::unsupportedSecurity: {
            std::string list = "[";
            for (std::size_t i = 0; i < offered.size(); ++i) {
                if (i > 0) list += ", ";
                list += std::to_string(offered[i]);
            }
            return "No shared RFB security type (server offered: " + list + "])";
        }
        case Kind::authFailed: return "VNC authentication failed: " + message;
        case Kind::badMessage: return "Malformed RFB message: " + message;
        case Kind::encodingNotImplemented: return "Encoding " + std::to_string(encoding) + " not implemented";
        case Kind::tunnelUnavailable: return "Tunnel unavailable: " + message;
        case Kind::transportClosed: return "RFB transport closed";
        case Kind::invalidPixelFormat: return "Invalid RFB pixel format";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const RFBError& e) { return os << e.description(); }

std::string RFBFailure::description() const {
    if (const auto* e = rfbError()) return e->description();
    return std::get<RFBNetworkError>(value).text;
}

std::ostream& operator<<(std::ostream& os, const RFBFailure& f) { return os << f.description(); }

std::optional<ServerMessage> serverMessageFromRaw(std::uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<ServerMessage>(raw);
}

}  // namespace zorv
