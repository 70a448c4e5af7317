// Snapshot upload and fetch, and relayed file transfers with ranged upload and download.

#include <charconv>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxSnapshotBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxTransfers = 64;

std::optional<std::int64_t> parseNumber(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;
};

// "bytes 0-99/1000" (Content-Range) or "bytes=0-99" (Range); an open end ("bytes=5-") runs to `size`.
std::optional<ByteRange> parseRange(const std::string& text, bool contentRange, std::int64_t size) {
    const std::string prefix = contentRange ? "bytes " : "bytes=";
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    std::string_view rest(text);
    rest.remove_prefix(prefix.size());
    ByteRange range;
    if (contentRange) {
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        range.total = parseNumber(rest.substr(slash + 1));
        if (!range.total) return std::nullopt;
        rest = rest.substr(0, slash);
    }
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = parseNumber(rest.substr(0, dash));
    auto lastText = rest.substr(dash + 1);
    auto last = lastText.empty() && !contentRange ? std::optional<std::int64_t>(size - 1) : parseNumber(lastText);
    if (!first || !last || *last < *first) return std::nullopt;
    range.first = *first;
    range.last = *last;
    return range;
}

bool digestMatches(const std::string& expected, const Sha256Digest& digest) {
    const std::string bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
    std::string lowerExpected;
    for (unsigned char c : expected) lowerExpected.push_back(static_cast<char>(std::tolower(c)));
    return expected == base64Encode(bytes) || lowerExpected == hexEncode(bytes);
}

}  // namespace

HttpResponse Backend::handleSnapshot(const HttpRequest& request, const std::vector<std::string>& s,
                                     const Caller& caller) {
    if (s.size() == 2) {
        if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");
        auto decoded = decodeBody<api::SnapshotUploadBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& upload = std::get<api::SnapshotUploadBody>(decoded);
        const std::string* deviceId = &upload.deviceId;
        const std::string* encoded = &upload.jpegBase64;
        DeviceRow* device = ownedDevice(caller, *deviceId);
        if (!device) return errorResponse(404, "device_not_found", "No such device on this account.");
        if (caller.deviceId && *caller.deviceId != *deviceId)
            return errorResponse(403, "device_mismatch", "A device uploads its own snapshot.");
        if (device->trustStatus != DeviceTrustStatus::trusted)
            return errorResponse(403, "device_not_trusted", "The device must be trusted to publish snapshots.");
        if (encoded->size() > kMaxSnapshotBytes / 3 * 4 + 4)
            return errorResponse(413, "payload_too_large", "The snapshot is too large.");
        auto jpeg = base64Decode(*encoded);
        if (!jpeg) return errorResponse(400, "bad_request", "jpegBase64 is not base64.");
        const auto updated = now();
        store_.snapshots[*deviceId] = SnapshotRow{*jpeg, updated};
        store_.save();
        return recordResponse(200, api::SnapshotUploadResponse{true, static_cast<std::int64_t>(jpeg->size()), isoDate(updated)});
    }
    if (s.size() != 3 || request.method != "GET") return errorResponse(404, "not_found", "No such endpoint.");
    if (!ownedDevice(caller, s[2])) return errorResponse(404, "device_not_found", "No such device on this account.");
    auto snapshot = store_.snapshots.find(s[2]);
    if (snapshot == store_.snapshots.end()) return errorResponse(404, "snapshot_not_found", "No snapshot yet.");
    return HttpResponse{200, "image/jpeg", snapshot->second.jpeg, {}};
}

HttpResponse Backend::handleFiles(const HttpRequest& request, const std::vector<std::string>& s,
                                  const Caller& caller) {
    if (s.size() == 2) {
        if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");
        auto decoded = decodeBody<api::FileTransferCreateBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& create = std::get<api::FileTransferCreateBody>(decoded);
        const std::string* host = &create.hostDeviceId;
        const auto& client = create.clientDeviceId;
        const std::string* name = &create.name;
        const std::string* mime = &create.mime;
        const std::string* direction = &create.direction;
        if (*direction != "hostToClient") return errorResponse(400, "bad_request", "direction must be hostToClient.");
        const auto bytes = create.size;
        if (bytes < 0 || bytes > options_.maxTransferBytes)
            return errorResponse(413, "file_too_large", "The file is larger than this backend accepts.");
        if (name->empty() || name->size() > 1024 || mime->size() > 255)
            return errorResponse(400, "bad_request", "name or mime is not valid.");
        if (!ownedDevice(caller, *host) || (client && !ownedDevice(caller, *client)))
            return errorResponse(404, "device_not_found", "No such device on this account.");
        std::size_t mine = 0;
        for (const auto& [id, t] : store_.fileTransfers)
            if (t.userId == caller.userId) ++mine;
        if (mine >= kMaxTransfers) return errorResponse(429, "too_many_transfers", "Too many open transfers.");
        FileTransferRow row;
        row.id = makeUuidString();
        row.userId = caller.userId;
        row.hostDeviceId = *host;
        row.clientDeviceId = client;
        row.name = *name;
        row.mime = *mime;
        row.size = bytes;
        row.sha256 = create.sha256;
        store_.fileTransfers[row.id] = row;
        return recordResponse(200, api::FileTransferCreateResponse{row.id, options_.transferChunkBytes});
    }
    if (s.size() != 3) return errorResponse(404, "not_found", "No such endpoint.");
    auto it = store_.fileTransfers.find(s[2]);
    if (it == store_.fileTransfers.end() || it->second.userId != caller.userId)
        return errorResponse(404, "transfer_not_found", "No such transfer.");
    FileTransferRow& transfer = it->second;

    if (request.method == "PUT") {
        auto header = request.header("content-range");
        auto range = header ? parseRange(*header, true, transfer.size) : std::nullopt;
        if (!range) return errorResponse(400, "bad_range", "Content-Range must read bytes first-last/total.");
        const auto received = static_cast<std::int64_t>(transfer.data.size());
        if (*range->total != transfer.size || range->last >= transfer.size ||
            range->last - range->first + 1 != static_cast<std::int64_t>(request.body.size()))
            return errorResponse(400, "bad_range", "The range does not match the body or the file size.");
        if (range->first > received)
            return errorResponse(409, "range_out_of_order", "Ranges must be uploaded in order.");
        // A range sent again (a retry) overwrites what it covers.
        transfer.data.resize(static_cast<std::size_t>(range->first));
        transfer.data += request.body;
        if (transfer.complete() && transfer.sha256) {
            Sha256 hash;
            hash.update(transfer.data);
            if (!digestMatches(*transfer.sha256, hash.finish())) {
                transfer.data.clear();
                return errorResponse(422, "checksum_mismatch", "The file does not match its digest.");
            }
        }
        return jsonResponse(200, json{{"ok", true}, {"received", transfer.data.size()}});
    }
    if (request.method == "GET") {
        if (!transfer.complete()) return errorResponse(409, "transfer_incomplete", "The file has not been uploaded yet.");
        HttpResponse response{200, transfer.mime.empty() ? "application/octet-stream" : transfer.mime, {}, {}};
        response.headers.emplace_back("Accept-Ranges", "bytes");
        auto header = request.header("range");
        if (!header) {
            response.body = transfer.data;
            return response;
        }
        auto range = parseRange(*header, false, transfer.size);
        if (!range || range->first >= transfer.size) {
            HttpResponse refusal = errorResponse(416, "range_not_satisfiable", "The range lies outside the file.");
            refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(transfer.size));
            return refusal;
        }
        const auto last = std::min(range->last, transfer.size - 1);
        response.status = 206;
        response.body = transfer.data.substr(static_cast<std::size_t>(range->first),
                                             static_cast<std::size_t>(last - range->first + 1));
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(last) + "/" + std::to_string(transfer.size));
        return response;
    }
    if (request.method == "DELETE") {
        store_.fileTransfers.erase(it);
        return jsonResponse(200, json{{"ok", true}});
    }
    return errorResponse(405, "method_not_allowed", "Use PUT, GET or DELETE.");
}

}  // namespace zorv::devbackend
