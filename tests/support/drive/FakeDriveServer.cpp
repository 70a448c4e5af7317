#include "drive/FakeDriveServer.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"

namespace zorv::testing {

namespace {

using FakeJson = nlohmann::json;
constexpr std::int64_t kFakeDriveEpoch = 1'704'067'200;  // 2024-01-01T00:00:00Z

std::map<std::string, std::string> queryItems(const RecordedRequest& r) {
    std::map<std::string, std::string> items;
    if (!r.query) return items;
    std::string_view rest = *r.query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto eq = item.find('=');
        auto name = percentDecode(item.substr(0, eq));
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
        if (name && value) items[*name] = *value;
    }
    return items;
}

ScriptedAnswer driveError(int status, const std::string& message) {
    return ScriptedAnswer::json(status, FakeJson{{"error", {{"code", status}, {"message", message}}}}.dump());
}

std::string isoSeconds(std::int64_t seconds) {
    return formatISO8601(std::chrono::system_clock::time_point(std::chrono::seconds(kFakeDriveEpoch + seconds)));
}

// The id after a prefix path, percent-decoded; nothing when the path has more segments.
std::optional<std::string> idAfter(const std::string& path, std::string_view prefix) {
    if (path.rfind(prefix, 0) != 0) return std::nullopt;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    return percentDecode(rest);
}

}  // namespace

FakeDriveServer::FakeDriveServer(Executor executor) : server_(std::move(executor), TestServerTls::localhost()) {
    server_.setHandler([this](const RecordedRequest& r) { return answer(r); });
}

std::string FakeDriveServer::md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string FakeDriveServer::addFile(File file) {
    if (file.id.empty()) file.id = "file-" + std::to_string(nextId_++);
    file.createdSeconds = file.modifiedSeconds = ++nextSecond_;
    files_.push_back(file);
    return file.id;
}

void FakeDriveServer::removeFile(const std::string& id) {
    std::erase_if(files_, [&](const File& f) { return f.id == id; });
}

const FakeDriveServer::File* FakeDriveServer::file(const std::string& id) const {
    for (const File& f : files_) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

FakeDriveServer::File* FakeDriveServer::findFile(const std::string& id) {
    for (File& f : files_) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

FakeDriveServer::Kind FakeDriveServer::kindOf(const RecordedRequest& r) {
    if (r.method == "GET" && r.path == "/drive/v3/files") return Kind::search;
    if (r.method == "POST" && r.path == "/upload/drive/v3/files") return Kind::create;
    if (r.method == "PATCH" && idAfter(r.path, "/upload/drive/v3/files/")) return Kind::update;
    if (r.method == "GET" && idAfter(r.path, "/drive/v3/files/")) {
        return queryItems(r).count("alt") ? Kind::content : Kind::metadata;
    }
    return Kind::other;
}

std::vector<RecordedRequest> FakeDriveServer::requestsOf(Kind kind) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
        if (kindOf(r) == kind) out.push_back(r);
    }
    return out;
}

ScriptedAnswer FakeDriveServer::answer(const RecordedRequest& r) {
    const auto auth = r.header("Authorization");
    const std::string prefix = "Bearer ";
    if (!auth || auth->rfind(prefix, 0) != 0 || !tokens_.count(auth->substr(prefix.size()))) {
        return driveError(401, "Invalid Credentials");
    }
    const Kind kind = kindOf(r);
    if (auto it = faults_.find(kind); it != faults_.end() && !it->second.empty()) {
        ScriptedAnswer a = std::move(it->second.front());
        it->second.pop_front();
        return a;
    }
    switch (kind) {
        case Kind::search:
            return search(r);
        case Kind::create:
        case Kind::update:
            return upload(r, kind);
        case Kind::metadata:
            return metadata(r);
        case Kind::content:
            return content(r);
        case Kind::other:
            break;
    }
    return driveError(404, "Not Found");
}

ScriptedAnswer FakeDriveServer::search(const RecordedRequest& r) {
    auto q = queryItems(r);
    if (q["spaces"] != "appDataFolder") return driveError(400, "spaces must be appDataFolder");
    const std::string prefix = "name = '";
    const std::string suffix = "' and trashed = false";
    const std::string& query = q["q"];
    if (query.rfind(prefix, 0) != 0 || query.size() < prefix.size() + suffix.size() ||
        query.compare(query.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return driveError(400, "unsupported q");
    }
    const std::string name = query.substr(prefix.size(), query.size() - prefix.size() - suffix.size());
    const bool withCreated = q["fields"].find("createdTime") != std::string::npos;
    FakeJson list = FakeJson::array();
    for (const File& f : files_) {
        if (f.name != name) continue;
        FakeJson entry{{"id", f.id}, {"name", f.name}, {"modifiedTime", isoSeconds(f.modifiedSeconds)}};
        if (withCreated) entry["createdTime"] = isoSeconds(f.createdSeconds);
        list.push_back(entry);
    }
    return ScriptedAnswer::json(200, FakeJson{{"files", list}}.dump());
}

ScriptedAnswer FakeDriveServer::upload(const RecordedRequest& r, Kind kind) {
    auto q = queryItems(r);
    if (q["uploadType"] != "multipart") return driveError(400, "uploadType must be multipart");
    const auto type = r.header("Content-Type").value_or("");
    const std::string typePrefix = "multipart/related; boundary=";
    if (type.rfind(typePrefix, 0) != 0) return driveError(400, "not multipart/related");
    const std::string boundary = type.substr(typePrefix.size());
    const std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    const std::string middle = "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--";
    const std::string& body = r.body;
    if (body.rfind(head, 0) != 0) return driveError(400, "bad first part");
    const auto split = body.find(middle, head.size());
    if (split == std::string::npos) return driveError(400, "bad second part");
    if (body.size() < split + middle.size() + tail.size() ||
        body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
        return driveError(400, "bad closing delimiter");
    }
    const std::string metadataText = body.substr(head.size(), split - head.size());
    std::string bytes = body.substr(split + middle.size(), body.size() - tail.size() - split - middle.size());
    FakeJson meta = FakeJson::parse(metadataText, nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) return driveError(400, "metadata is not a JSON object");
    for (const auto& [key, value] : meta.items()) {
        if (key != "name" && key != "appProperties" && key != "mimeType" && key != "parents") {
            return driveError(400, "unexpected metadata key " + key);
        }
    }
    if (!meta.contains("appProperties") || !meta["appProperties"].is_object())
        return driveError(400, "appProperties missing");
    std::map<std::string, std::string> props;
    for (const auto& [key, value] : meta["appProperties"].items()) {
        if (!value.is_string()) return driveError(400, "appProperties values must be strings");
        props[key] = value.get<std::string>();
    }

    File* target = nullptr;
    if (kind == Kind::create) {
        if (meta.value("parents", FakeJson()) != FakeJson::array({"appDataFolder"}))
            return driveError(400, "create needs parents [appDataFolder]");
        File f;
        f.name = meta.value("name", "");
        f.mimeType = meta.value("mimeType", "");
        f.parents = {"appDataFolder"};
        target = findFile(addFile(std::move(f)));
    } else {
        if (meta.contains("parents")) return driveError(400, "parents cannot be changed by update");
        target = findFile(*idAfter(r.path, "/upload/drive/v3/files/"));
        if (!target) return driveError(404, "File not found");
        if (meta.contains("name") && meta["name"].is_string()) target->name = meta["name"].get<std::string>();
        target->modifiedSeconds = ++nextSecond_;
    }
    // Drive keeps properties it is not sent and replaces the ones it is.
    for (auto& [key, value] : props) target->appProperties[key] = value;
    target->content = std::move(bytes);
    return ScriptedAnswer::json(200, FakeJson{{"id", target->id}, {"md5Checksum", md5Hex(target->content)}}.dump());
}

ScriptedAnswer FakeDriveServer::metadata(const RecordedRequest& r) {
    const File* f = findFile(*idAfter(r.path, "/drive/v3/files/"));
    if (!f) return driveError(404, "File not found");
    FakeJson props = FakeJson::object();
    for (const auto& [key, value] : f->appProperties) props[key] = value;
    return ScriptedAnswer::json(200, FakeJson{{"id", f->id},
                                              {"md5Checksum", md5Hex(f->content)},
                                              {"appProperties", props},
                                              {"modifiedTime", isoSeconds(f->modifiedSeconds)}}
                                         .dump());
}

ScriptedAnswer FakeDriveServer::content(const RecordedRequest& r) {
    const File* f = findFile(*idAfter(r.path, "/drive/v3/files/"));
    if (!f) return driveError(404, "File not found");
    return ScriptedAnswer::bytes(200, f->content);
}

}  // namespace zorv::testing
