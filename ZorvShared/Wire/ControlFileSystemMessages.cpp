#include "ZorvShared/Wire/ControlFileSystemMessages.hpp"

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
