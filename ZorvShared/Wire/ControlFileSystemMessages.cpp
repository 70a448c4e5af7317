#include "ZorvShared/Wire/ControlFileSystemMessages.hpp"

#include <limits>

#include "Platform/Encoding.hpp"

namespace zorv::control {

namespace {
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string joined(std::string_view folder, std::string_view relative) {
    std::string out(withoutTrailingSlashes(folder));
    out.push_back('/');
    out.append(relative);
    return out;
}
}  // namespace

std::string requestedPathOnHost(std::string_view requested, std::string_view home) {
    const std::string_view path = trimWhitespaceAndNewlines(requested);
    if (path.empty() || path == "~") return std::string(home);
    if (path.substr(0, 2) == "~/") return joined(home, path.substr(2));
    if (path.front() == '/') return std::string(path);
    return joined(home, path);
}

bool isSameOrInside(std::string_view path, std::string_view folder) {
    const std::string_view root = withoutTrailingSlashes(folder);
    if (root.empty()) return !path.empty() && path.front() == '/';  // the folder is "/"
    if (path == root) return true;
    return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
}

std::string lastPathComponent(std::string_view path) {
    const std::string_view trimmed = withoutTrailingSlashes(path);
    if (trimmed.empty()) return path.empty() ? std::string() : std::string("/");
    const std::size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace zorv::control

namespace zorv::wire {

using Entry = control::FsListResponse::Entry;

Entry JsonCodec<Entry>::decode(JsonView j, Decoder& d) {
    if (j.isNull()) d.valueNotFound(recordName<Entry>());
    if (!j.isObject()) d.typeMismatch("Dictionary", j);
    Entry out;
    decodeField(out, j, d, field("name", &Entry::name));
    decodeField(out, j, d, field("path", &Entry::path));
    decodeField(out, j, d, field("isDirectory", &Entry::isDirectory));
    decodeField(out, j, d, field("modifiedAt", &Entry::modifiedAt));
    if (auto size = j.find("sizeBytes"); size && size->type() == JsonType::integer)
        out.sizeBytes = size->int64Value();
    else if (size && size->type() == JsonType::unsignedInteger &&
             size->uint64Value() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        out.sizeBytes = static_cast<std::int64_t>(size->uint64Value());
    return out;
}

}  // namespace zorv::wire
