#pragma once
// FakeDriveServer: the few Google Drive REST v3 requests the vault sync provider sends, answered
// over TLS on loopback (the test CA's "localhost" certificate) from a stateful application-data
// space: files with ids, names, application properties, content, a real MD5 of the content and
// creation times that grow by one second per file.
//
// Every request must carry "Authorization: Bearer <token>" with a token the test accepted (others
// get 401), and uploads must be multipart bodies exactly as Drive's multipart upload takes them
// (anything else gets 400 with the reason). Faults are scripted per kind of request and used once,
// in order, before the normal answer: any ScriptedAnswer (a status, a body that is not JSON, a
// dropped connection).
//
// Runs on the test's io_context like TestHttpServer, which it wraps.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/TestHttpServer.hpp"

namespace zorv::testing {

class FakeDriveServer {
public:
    enum class Kind { search, create, update, metadata, content, other };

    struct File {
        std::string id;
        std::string name;
        std::map<std::string, std::string> appProperties;
        std::string content;
        std::vector<std::string> parents;
        std::string mimeType;
        std::int64_t createdSeconds = 0;  // since 2024-01-01T00:00:00Z
        std::int64_t modifiedSeconds = 0;

        static File snapshot(std::string content, std::map<std::string, std::string> appProperties = {}) {
            File f;
            f.name = "vault.enc.zorv";
            f.content = std::move(content);
            f.appProperties = std::move(appProperties);
            return f;
        }
    };

    explicit FakeDriveServer(Executor executor);

    // "https://127.0.0.1:PORT"; the provider's API host setting.
    std::string apiHost() const { return server_.baseUrl(); }
    TestHttpServer& http() { return server_; }

    void acceptToken(std::string token) { tokens_.insert(std::move(token)); }
    void revokeToken(const std::string& token) { tokens_.erase(token); }

    // The next request of this kind gets this answer instead (after the token check).
    void failNext(Kind kind, ScriptedAnswer answer) { faults_[kind].push_back(std::move(answer)); }

    // Puts a file in the space directly (another device's, say); returns its id.
    std::string addFile(File file);
    void removeFile(const std::string& id);
    const std::vector<File>& files() const { return files_; }
    const File* file(const std::string& id) const;
    static std::string md5Hex(const std::string& bytes);

    // The requests of one kind, in order.
    std::vector<RecordedRequest> requestsOf(Kind kind) const;
    static Kind kindOf(const RecordedRequest& r);

private:
    ScriptedAnswer answer(const RecordedRequest& r);
    ScriptedAnswer search(const RecordedRequest& r);
    ScriptedAnswer upload(const RecordedRequest& r, Kind kind);
    ScriptedAnswer metadata(const RecordedRequest& r);
    ScriptedAnswer content(const RecordedRequest& r);
    File* findFile(const std::string& id);

    TestHttpServer server_;
    std::set<std::string> tokens_;
    std::map<Kind, std::deque<ScriptedAnswer>> faults_;
    std::vector<File> files_;
    std::uint64_t nextId_ = 1;
    std::int64_t nextSecond_ = 0;
};

}  // namespace zorv::testing
