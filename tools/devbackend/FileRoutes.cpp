// Snapshot upload and fetch, and relayed file transfers with ranged upload and download.

#include <limits>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/API/ContentRange.hpp"
#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxSnapshotBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxTransfers = 64;

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};

// What a download's Range header asks of a file of `size` bytes. A header that does not parse as
// one byte range (another unit, several ranges, first past last) is ignored and the whole file is
// sent; a valid range wholly past the end is unsatisfiable.
struct RangeAnswer {
    enum Kind { whole, part, unsatisfiable } kind = whole;
    ByteRange range;
};

RangeAnswer resolveRange(std::string_view text, std::int64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (text.substr(0, prefix.size()) != prefix) return {};
    text.remove_prefix(prefix.size());
    const auto dash = text.find('-');
    if (dash == std::string_view::npos || text.find(',') != std::string_view::npos) return {};
    const auto firstText = text.substr(0, dash);
    const auto lastText = text.substr(dash + 1);
    if (firstText.empty()) {
        // A suffix range: the last N bytes.
        auto suffix = parseByteCount(lastText);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {RangeAnswer::unsatisfiable, {}};
        return {RangeAnswer::part, ByteRange{size - std::min(*suffix, size), size - 1, size}};
    }
    auto first = parseByteCount(firstText);
    auto last = lastText.empty() ? std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max())
                                 : parseByteCount(lastText);
    if (!first || !last || *last < *first) return {};
    if (*first >= size) return {RangeAnswer::unsatisfiable, {}};
    return {RangeAnswer::part, ByteRange{*first, std::min(*last, size - 1), size}};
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
            return errorResponse(403, "device_not_trusted",
                                 "The device must be trusted to publish snapshots.");
        if (encoded->size() > kMaxSnapshotBytes / 3 * 4 + 4)
            return errorResponse(413, "payload_too_large", "The snapshot is too large.");
        auto jpeg = base64Decode(*encoded);
        if (!jpeg) return errorResponse(400, "bad_request", "jpegBase64 is not base64.");
        const auto updated = now();
        store_.snapshots[*deviceId] = SnapshotRow{*jpeg, updated};
        store_.touchSnapshot(*deviceId);
        store_.save();
        return recordResponse(200, api::SnapshotUploadResponse{true, static_cast<std::int64_t>(jpeg->size()),
                                                               isoDate(updated)});
    }
    if (s.size() != 3 || request.method != "GET") return errorResponse(404, "not_found", "No such endpoint.");
    if (!ownedDevice(caller, s[2]))
        return errorResponse(404, "device_not_found", "No such device on this account.");
    // A live picture of the host's screen is for the account's trusted devices only.
    if (auto refusal = refuseUntrustedCaller(caller)) return *refusal;
    auto snapshot = store_.snapshots.find(s[2]);
    if (snapshot == store_.snapshots.end())
        return errorResponse(404, "snapshot_not_found", "No snapshot yet.");
    return HttpResponse{200, "image/jpeg", snapshot->second.jpeg, {}};
}

HttpResponse Backend::handleFiles(const HttpRequest& request, const std::vector<std::string>& s,
                                  const Caller& caller) {
    // Relays run between the account's trusted devices: a pending or blocked device neither takes
    // one of the account's transfer slots (which a trusted client's relay would then miss) nor
    // reaches a transfer's bytes.
    if (auto refusal = refuseUntrustedCaller(caller)) return *refusal;
    // Clients download a relayed file once and may never delete it: a transfer left idle goes, so
    // that it holds neither one of its account's transfer slots nor its bytes for ever.
    const auto current = now();
    std::erase_if(store_.fileTransfers, [&](const auto& entry) {
        return current - entry.second.lastUsed >= options_.transferIdleLifetime;
    });
    // Bytes held for one account across its transfers stay under a cap, whatever the number of
    // transfers and their declared sizes.
    auto storageAvailable = [&](const std::string& userId, std::size_t more) {
        std::int64_t held = 0;
        for (const auto& [id, t] : store_.fileTransfers)
            if (t.userId == userId) held += static_cast<std::int64_t>(t.data.size());
        return held + static_cast<std::int64_t>(more) <= options_.maxAccountTransferBytes;
    };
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
        if (*direction != "hostToClient")
            return errorResponse(400, "bad_request", "direction must be hostToClient.");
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
        if (mine >= kMaxTransfers)
            return errorResponse(429, "too_many_transfers", "Too many open transfers.");
        FileTransferRow row;
        row.id = makeUuidString();
        row.userId = caller.userId;
        row.hostDeviceId = *host;
        row.clientDeviceId = client;
        row.name = *name;
        row.mime = *mime;
        row.size = bytes;
        row.sha256 = create.sha256;
        row.lastUsed = current;
        store_.fileTransfers[row.id] = row;
        return recordResponse(200, api::FileTransferCreateResponse{row.id, options_.transferChunkBytes});
    }
    if (s.size() != 3) return errorResponse(404, "not_found", "No such endpoint.");
    auto it = store_.fileTransfers.find(s[2]);
    if (it == store_.fileTransfers.end() || it->second.userId != caller.userId)
        return errorResponse(404, "transfer_not_found", "No such transfer.");
    FileTransferRow& transfer = it->second;
    transfer.lastUsed = current;

    if (request.method == "PUT") {
        auto header = request.header("content-range");
        auto range = header ? parseContentRange(*header) : std::nullopt;
        if (!range) return errorResponse(400, "bad_range", "Content-Range must read bytes first-last/total.");
        const auto received = static_cast<std::int64_t>(transfer.data.size());
        if (range->total != transfer.size || range->last >= transfer.size ||
            range->last - range->first + 1 != static_cast<std::int64_t>(request.body.size()))
            return errorResponse(400, "bad_range", "The range does not match the body or the file size.");
        if (transfer.complete())
            return errorResponse(409, "transfer_complete", "The file has been uploaded already.");
        if (range->first > received)
            return errorResponse(409, "range_out_of_order", "Ranges must be uploaded in order.");
        // A range sent again (a retry) must carry the bytes already received; only what lies past
        // them is added, so no range can cut the file short.
        const auto overlap = static_cast<std::size_t>(std::min(range->last + 1, received) - range->first);
        if (transfer.data.compare(static_cast<std::size_t>(range->first), overlap, request.body, 0,
                                  overlap) != 0)
            return errorResponse(409, "range_conflict", "The range differs from the bytes already received.");
        if (!storageAvailable(caller.userId, request.body.size() - overlap))
            return errorResponse(507, "storage_full", "This account holds too many transfer bytes.");
        transfer.data.append(request.body, overlap, std::string::npos);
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
        if (!transfer.complete())
            return errorResponse(409, "transfer_incomplete", "The file has not been uploaded yet.");
        HttpResponse response{
            200, transfer.mime.empty() ? "application/octet-stream" : transfer.mime, {}, {}};
        response.headers.emplace_back("Accept-Ranges", "bytes");
        auto header = request.header("range");
        const RangeAnswer answer = header ? resolveRange(*header, transfer.size) : RangeAnswer{};
        if (answer.kind == RangeAnswer::whole) {
            response.body = transfer.data;
            return response;
        }
        if (answer.kind == RangeAnswer::unsatisfiable) {
            HttpResponse refusal =
                errorResponse(416, "range_not_satisfiable", "The range lies outside the file.");
            refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(transfer.size));
            return refusal;
        }
        const ByteRange& range = answer.range;
        response.status = 206;
        response.body = transfer.data.substr(static_cast<std::size_t>(range.first),
                                             static_cast<std::size_t>(range.last - range.first + 1));
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                           std::to_string(range.last) + "/" +
                                                           std::to_string(transfer.size));
        return response;
    }
    if (request.method == "DELETE") {
        store_.fileTransfers.erase(it);
        return jsonResponse(200, json{{"ok", true}});
    }
    return errorResponse(405, "method_not_allowed", "Use PUT, GET or DELETE.");
}

}  // namespace zorv::devbackend
