#include "ZorvShared/API/ZorvAPIError.hpp"

namespace zorv {

ZorvAPIError ZorvAPIError::badStatus(std::int64_t status, std::optional<std::string> bodyText) {
    ZorvAPIError e;
    e.kind = Kind::badStatus;
    e.status = status;
    e.bodyText = std::move(bodyText);
    return e;
}

ZorvAPIError ZorvAPIError::decoding(wire::DecodeError d) {
    ZorvAPIError e;
    e.kind = Kind::decoding;
    e.decodeError = std::move(d);
    return e;
}

ZorvAPIError ZorvAPIError::transport(http::Error t) {
    ZorvAPIError e;
    e.kind = Kind::transport;
    e.transportError = std::move(t);
    return e;
}

ZorvAPIError ZorvAPIError::unauthorised() {
    ZorvAPIError e;
    e.kind = Kind::unauthorised;
    return e;
}

ZorvAPIError ZorvAPIError::encoding(wire::EncodeError x) {
    ZorvAPIError e;
    e.kind = Kind::encoding;
    e.encodeError = std::move(x);
    return e;
}

ZorvAPIError ZorvAPIError::localFile(FileError f) {
    ZorvAPIError e;
    e.kind = Kind::localFile;
    e.fileError = std::move(f);
    return e;
}

bool ZorvAPIError::bodyContains(std::string_view text) const {
    return kind == Kind::badStatus && bodyText && bodyText->find(text) != std::string::npos;
}

std::string_view kindName(ZorvAPIError::Kind kind) {
    switch (kind) {
        case ZorvAPIError::Kind::badStatus: return "badStatus";
        case ZorvAPIError::Kind::decoding: return "decoding";
        case ZorvAPIError::Kind::transport: return "transport";
        case ZorvAPIError::Kind::unauthorised: return "unauthorised";
        case ZorvAPIError::Kind::encoding: return "encoding";
        case ZorvAPIError::Kind::localFile: return "localFile";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const ZorvAPIError& e) {
    os << "ZorvAPIError." << kindName(e.kind);
    switch (e.kind) {
        case ZorvAPIError::Kind::badStatus:
            os << "(" << e.status;
            if (e.bodyText) os << ", " << e.bodyText->size() << " bytes of body text";
            return os << ")";
        case ZorvAPIError::Kind::decoding: return os << "(" << *e.decodeError << ")";
        case ZorvAPIError::Kind::transport: return os << "(" << *e.transportError << ")";
        case ZorvAPIError::Kind::encoding: return os << "(" << *e.encodeError << ")";
        case ZorvAPIError::Kind::localFile: return os << "(" << e.fileError->description << ")";
        case ZorvAPIError::Kind::unauthorised: return os;
    }
    return os;
}

}  // namespace zorv
