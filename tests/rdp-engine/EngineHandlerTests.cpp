// The engine's pure pieces and FreeRDP handlers, driven with FreeRDP's own structures: input values,
// text, clipboard in both directions, resize, plug-ins, settings and the error table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.hpp"

namespace zorv::rdptest {
namespace {

// Wipes seen while a test records them: where each began and how many bytes it covered.
std::atomic<bool> recordingWipes{false};
std::mutex wipesMutex;
std::vector<std::pair<const void*, size_t>> wipes;

}  // namespace
}  // namespace zorv::rdptest

// Stands in for OpenSSL's own (the program's definition comes first for every caller): wipes just
// the same, and notes each wipe while a test asks for it.
extern "C" void OPENSSL_cleanse(void* ptr, size_t len) {
    using namespace zorv::rdptest;
    if (recordingWipes) {
        std::lock_guard lock(wipesMutex);
        wipes.emplace_back(ptr, len);
    }
    volatile unsigned char* p = static_cast<volatile unsigned char*>(ptr);
    for (size_t i = 0; i < len; ++i) p[i] = 0;
}

namespace zorv::rdptest {
namespace {

TEST(RdpEngineInput, MouseFlagsAndPositions) {
    struct Row {
        int type, button;
        double wheel;
        bool sent;
        uint16_t flags;
    } rows[] = {
        {0, 0, 0, true, 0x0800},     {0, 1, 0, true, 0x0800},    {1, 0, 0, true, 0x9000},
        {1, 1, 0, true, 0xA000},     {1, 2, 0, true, 0xC000},    {1, 7, 0, true, 0x9000},
        {2, 0, 0, true, 0x1000},     {2, 1, 0, true, 0x2000},    {2, 2, 0, true, 0x4000},
        {3, 0, 120, true, 0x0278},   {3, 0, -120, true, 0x0388}, {3, 0, -300, true, 0x0301},
        {3, 0, 300, true, 0x02FF},   {3, 0, -0.9, true, 0x0200}, {4, 0, 0, false, 0},
        {-1, 0, 0, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "type " << r.type << " button " << r.button << " wheel " << r.wheel);
        uint16_t flags = 0;
        EXPECT_EQ(zorv_mouse_flags(r.type, r.button, r.wheel, &flags), r.sent);
        if (r.sent) {
            EXPECT_EQ(flags, r.flags);
        }
    }
    uint16_t px = 0, py = 0;
    zorv_mouse_position(1.0, 0.5, 1920, 1080, &px, &py);
    EXPECT_EQ(px, 1919);
    EXPECT_EQ(py, 539);
    zorv_mouse_position(-3, 7, 1920, 1080, &px, &py);
    EXPECT_EQ(px, 0);
    EXPECT_EQ(py, 1079);
    zorv_mouse_position(0.5, 0.5, 0, 0, &px, &py);
    EXPECT_EQ(px, 0);
    EXPECT_EQ(py, 0);
}

TEST(RdpEngineInput, KeyFlagsMarkExtendedKeysBothWays) {
    EXPECT_EQ(zorv_key_flags(0, 0x1C), 0x0000);
    EXPECT_EQ(zorv_key_flags(1, 0x1C), 0x8000);
    EXPECT_EQ(zorv_key_flags(0, 0x11C), 0x0100);
    EXPECT_EQ(zorv_key_flags(1, 0xE01C), 0x8100);
}

std::vector<std::pair<uint16_t, uint16_t>> textEvents(const std::string& text) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    zorv_text_events(
        text.c_str(),
        [](void* arg, uint16_t flags, uint16_t code) {
            static_cast<std::vector<std::pair<uint16_t, uint16_t>>*>(arg)->emplace_back(flags, code);
        },
        &out);
    return out;
}

TEST(RdpEngineInput, TextBecomesUnicodeKeyEvents) {
    using E = std::vector<std::pair<uint16_t, uint16_t>>;
    EXPECT_EQ(textEvents("\xC3\xA9"), (E{{0, 0xE9}, {0x8000, 0xE9}}));
    EXPECT_EQ(textEvents("\x80"), (E{{0, 0xFFFD}, {0x8000, 0xFFFD}}));
    EXPECT_EQ(textEvents("\xF0\x9F\x98\x80"), (E{{0, 0xD83D}, {0, 0xDE00}, {0x8000, 0xD83D}, {0x8000, 0xDE00}}));
    // A lead byte whose sequence runs past the end is one U+FFFD, then the rest is read on.
    EXPECT_EQ(textEvents("\xE2\x82"), (E{{0, 0xFFFD}, {0x8000, 0xFFFD}, {0, 0xFFFD}, {0x8000, 0xFFFD}}));
    EXPECT_TRUE(textEvents("").empty());
}

// ---- Clipboard, with a fake FreeRDP clipboard interface ----

struct FakeCliprdr {
    CliprdrClientContext iface{};
    std::vector<std::vector<UINT32>> formatLists;
    int listResponses = 0;
    std::vector<UINT32> dataRequests;
    std::vector<std::pair<UINT16, std::vector<uint8_t>>> dataResponses;

    FakeCliprdr() {
        iface.handle = this;
        iface.ClientFormatList = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* l) -> UINT {
            std::vector<UINT32> ids;
            for (UINT32 i = 0; i < l->numFormats; i++) ids.push_back(l->formats[i].formatId);
            self(c)->formatLists.push_back(ids);
            return CHANNEL_RC_OK;
        };
        iface.ClientFormatListResponse = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST_RESPONSE* r) -> UINT {
            EXPECT_EQ(r->msgFlags, CB_RESPONSE_OK);
            self(c)->listResponses++;
            return CHANNEL_RC_OK;
        };
        iface.ClientFormatDataRequest = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* r) -> UINT {
            self(c)->dataRequests.push_back(r->requestedFormatId);
            return CHANNEL_RC_OK;
        };
        iface.ClientFormatDataResponse = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* r) -> UINT {
            const BYTE* d = r->requestedFormatData;
            self(c)->dataResponses.push_back({r->msgFlags, d ? std::vector<uint8_t>(d, d + r->dataLen) : std::vector<uint8_t>{}});
            return CHANNEL_RC_OK;
        };
    }
    static FakeCliprdr* self(CliprdrClientContext* c) { return static_cast<FakeCliprdr*>(c->handle); }
};

// Hands the server's clipboard bytes to the handler in a buffer of exactly their length, so that a
// read past it shows under ASan.
UINT serverResponse(CliprdrClientContext* c, const std::vector<uint8_t>& bytes, UINT16 flags = CB_RESPONSE_OK) {
    BYTE* exact = bytes.empty() ? nullptr : static_cast<BYTE*>(std::malloc(bytes.size()));
    if (exact) std::memcpy(exact, bytes.data(), bytes.size());
    CLIPRDR_FORMAT_DATA_RESPONSE r{};
    r.msgFlags = flags;
    r.dataLen = static_cast<UINT32>(bytes.size());
    r.requestedFormatData = exact;
    UINT rc = zorv_cliprdr_server_format_data_response(c, &r);
    std::free(exact);
    return rc;
}

TEST(RdpEngineClipboard, ServerTextIsDecodedWithinItsLength) {
    OwnedSession h;
    FakeCliprdr fake;
    zorv_cliprdr_attach(h.s, &fake.iface);
    struct Row {
        std::vector<uint8_t> bytes;
        const char* expected;  // null: nothing delivered
    } rows[] = {
        {{'H', 0, 'i', 0, 0, 0, 0, 0}, "Hi"},
        {{0, 0}, ""},
        {{0x00, 0xDC}, "\xED\xB0\x80"},                       // lone low surrogate: 3 bytes
        {{0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80"},  // a pair: one 4-byte sequence
        {{'A', 0, 'B'}, "A"},                                   // odd length: the half unit is not read
        {{'A'}, nullptr},                                       // shorter than one unit
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "bytes " << r.bytes.size());
        h.rec.clipboard.clear();
        EXPECT_EQ(serverResponse(&fake.iface, r.bytes), CHANNEL_RC_OK);
        if (r.expected) {
            ASSERT_EQ(h.rec.clipboard.size(), 1u);
            EXPECT_EQ(h.rec.clipboard[0], r.expected);
        } else {
            EXPECT_TRUE(h.rec.clipboard.empty());
        }
    }
    h.rec.clipboard.clear();
    EXPECT_EQ(serverResponse(&fake.iface, {'H', 0}, CB_RESPONSE_FAIL), CHANNEL_RC_OK);
    EXPECT_TRUE(h.rec.clipboard.empty());
    EXPECT_EQ(zorv_cliprdr_server_format_data_response(&fake.iface, nullptr), ERROR_INVALID_PARAMETER);
}

// Text from the server may hold a NUL: the part after it is never shown, but it was decoded into the
// same buffer and is wiped with the rest.
TEST(RdpEngineClipboard, ServerTextIsWipedWholeEvenPastANul) {
    OwnedSession h;
    FakeCliprdr fake;
    zorv_cliprdr_attach(h.s, &fake.iface);
    const std::vector<uint8_t> bytes = {'a', 0, 0, 0, 's', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0};
    wipes.clear();
    recordingWipes = true;
    EXPECT_EQ(serverResponse(&fake.iface, bytes), CHANNEL_RC_OK);
    recordingWipes = false;
    ASSERT_EQ(h.rec.clipboard, std::vector<std::string>{"a"});
    size_t wiped = 0;
    for (const auto& [at, len] : wipes)
        if (at == h.rec.lastClipboardBuffer) wiped = std::max(wiped, len);
    EXPECT_GE(wiped, sizeof "a\0secret") << "bytes of the decoded text wiped";
}

TEST(RdpEngineClipboard, ServerFormatListFetchesTextOnly) {
    OwnedSession h;
    FakeCliprdr fake;
    zorv_cliprdr_attach(h.s, &fake.iface);
    CLIPRDR_FORMAT formats[2] = {{1, nullptr}, {13, nullptr}};
    CLIPRDR_FORMAT_LIST list{};
    list.formats = formats;
    list.numFormats = 1;
    EXPECT_EQ(zorv_cliprdr_server_format_list(&fake.iface, &list), CHANNEL_RC_OK);
    EXPECT_EQ(fake.listResponses, 1);
    EXPECT_TRUE(fake.dataRequests.empty());
    list.numFormats = 2;
    EXPECT_EQ(zorv_cliprdr_server_format_list(&fake.iface, &list), CHANNEL_RC_OK);
    EXPECT_EQ(fake.listResponses, 2);
    EXPECT_EQ(fake.dataRequests, std::vector<UINT32>{13});
    EXPECT_EQ(zorv_cliprdr_server_format_list(&fake.iface, nullptr), ERROR_INVALID_PARAMETER);
    // Monitor ready announces an empty list.
    EXPECT_EQ(zorv_cliprdr_monitor_ready(&fake.iface, nullptr), CHANNEL_RC_OK);
    EXPECT_EQ(fake.formatLists.back(), std::vector<UINT32>{});
}

TEST(RdpEngineClipboard, OfferedTextIsServedUntilReplaced) {
    OwnedSession h;
    FakeCliprdr fake;
    CLIPRDR_FORMAT_DATA_REQUEST text{};
    text.requestedFormatId = 13;
    CLIPRDR_FORMAT_DATA_REQUEST bitmap{};
    bitmap.requestedFormatId = 2;

    // Channel down: nothing is stored or announced; a request then fails.
    zorv_rdp_session_send_clipboard(h.s, "early");
    EXPECT_TRUE(fake.formatLists.empty());
    zorv_cliprdr_attach(h.s, &fake.iface);
    EXPECT_EQ(zorv_cliprdr_server_format_data_request(&fake.iface, &text), CHANNEL_RC_OK);
    EXPECT_EQ(fake.dataResponses.back().first, CB_RESPONSE_FAIL);

    zorv_rdp_session_send_clipboard(h.s, "h\xC3\xA9");
    EXPECT_EQ(fake.formatLists.back(), std::vector<UINT32>{13});
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(zorv_cliprdr_server_format_data_request(&fake.iface, &text), CHANNEL_RC_OK);
        EXPECT_EQ(fake.dataResponses.back().first, CB_RESPONSE_OK);
        EXPECT_EQ(fake.dataResponses.back().second, (std::vector<uint8_t>{'h', 0, 0xE9, 0, 0, 0}));
    }
    EXPECT_EQ(zorv_cliprdr_server_format_data_request(&fake.iface, &bitmap), CHANNEL_RC_OK);
    EXPECT_EQ(fake.dataResponses.back().first, CB_RESPONSE_FAIL);
    EXPECT_TRUE(fake.dataResponses.back().second.empty());

    // After the channel goes down, a new offer changes nothing.
    zorv_channel_disconnected_args gone{};
    gone.name = "cliprdr";
    gone.pInterface = &fake.iface;
    zorv_context ctx{};
    ctx.session = h.s;
    zorv_on_channel_disconnected(&ctx, &gone);
    zorv_rdp_session_send_clipboard(h.s, "later");
    EXPECT_EQ(zorv_cliprdr_server_format_data_request(&fake.iface, &text), CHANNEL_RC_OK);
    EXPECT_EQ(fake.dataResponses.back().second, (std::vector<uint8_t>{'h', 0, 0xE9, 0, 0, 0}));
}

// ---- Resize ----

TEST(RdpEngineResize, LayoutIsClampedAndAlignedAndNeedsTheChannel) {
    struct Row {
        uint32_t w, h, ew, eh;
    } rows[] = {{100, 100, 208, 200}, {1366, 768, 1376, 768}, {10000, 10000, 8192, 8192}, {1920, 1080, 1920, 1080}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.w << "x" << r.h);
        DISPLAY_CONTROL_MONITOR_LAYOUT l{};
        zorv_resize_layout(r.w, r.h, &l);
        EXPECT_EQ(l.Width, r.ew);
        EXPECT_EQ(l.Height, r.eh);
        EXPECT_EQ(l.PhysicalWidth, r.ew);
        EXPECT_EQ(l.PhysicalHeight, r.eh);
        EXPECT_EQ(l.Flags, 1u);
        EXPECT_EQ(l.DesktopScaleFactor, 100u);
        EXPECT_EQ(l.DeviceScaleFactor, 100u);
    }
    static std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> sent;
    sent.clear();
    DispClientContext disp{};
    disp.SendMonitorLayout = [](DispClientContext*, UINT32 n, DISPLAY_CONTROL_MONITOR_LAYOUT* m) -> UINT {
        sent.assign(m, m + n);
        return CHANNEL_RC_OK;
    };
    OwnedSession h;
    zorv_rdp_session_resize(h.s, 1366, 768);  // no display-control channel yet
    EXPECT_TRUE(sent.empty());
    zorv_context ctx{};
    ctx.session = h.s;
    zorv_channel_connected_args up{};
    up.name = "Microsoft::Windows::RDS::DisplayControl";
    up.pInterface = &disp;
    // A channel of an attempt that is not the session's current one (an abandoned worker's) is
    // never handed out.
    zorv_on_channel_connected(&ctx, &up);
    zorv_rdp_session_resize(h.s, 1366, 768);
    EXPECT_TRUE(sent.empty());
    zorv_session_set_context(h.s, &ctx, true);
    zorv_on_channel_connected(&ctx, &up);
    zorv_rdp_session_resize(h.s, 1366, 768);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Width, 1376u);
    zorv_session_set_context(h.s, nullptr, false);  // the attempt ends: the channel goes with it
    zorv_rdp_session_resize(h.s, 1366, 768);
    EXPECT_EQ(sent.size(), 1u);
}

// ---- Plug-ins ----

TEST(RdpEnginePlugins, ProviderHandsOutOwnEntriesAndPassesTheRest) {
    EXPECT_EQ((void*)zorv_rdpsnd_addin_provider("rdpsnd", "zorv", nullptr, 0),
              (void*)zorv_freerdp_rdpsnd_client_subsystem_entry);
    for (int i = 0; i < ZORV_NULL_DVC_COUNT; i++) {
        SCOPED_TRACE(kZorvNullDvcChannels[i][0]);
        EXPECT_NE(zorv_rdpsnd_addin_provider(kZorvNullDvcChannels[i][0], nullptr, nullptr, FREERDP_ADDIN_CHANNEL_DYNAMIC),
                  nullptr);
        // Without the dynamic bit the name goes to FreeRDP's provider, which has no such plug-in.
        g_default_addin_provider = freerdp_get_current_addin_provider();
        EXPECT_EQ(zorv_rdpsnd_addin_provider(kZorvNullDvcChannels[i][0], nullptr, nullptr, 0), nullptr);
    }
    EXPECT_NE(zorv_rdpsnd_addin_provider("cliprdr", nullptr, nullptr,
                                         FREERDP_ADDIN_CHANNEL_STATIC | FREERDP_ADDIN_CHANNEL_ENTRYEX),
              nullptr);
}

struct FakeSoundHost {
    static inline rdpsndDevicePlugin* registered = nullptr;
    static void registerDevice(rdpsndPlugin*, rdpsndDevicePlugin* d) { registered = d; }
};

TEST(RdpEnginePlugins, SoundDeviceNegotiatesPcm16AndForwardsWhileEnabled) {
    OwnedSession h;
    static std::vector<std::tuple<size_t, uint32_t, uint16_t, uint16_t>> played;
    played.clear();
    zorv_rdp_session_set_audio_callback(h.s, [](void*, const uint8_t*, size_t n, uint32_t rate, uint16_t ch, uint16_t bits) {
        played.emplace_back(n, rate, ch, bits);
    });
    FREERDP_RDPSND_DEVICE_ENTRY_POINTS ep{};
    EXPECT_EQ(zorv_freerdp_rdpsnd_client_subsystem_entry(&ep), ERROR_INVALID_PARAMETER);
    ep.pRegisterRdpsndDevice = FakeSoundHost::registerDevice;
    zorv_session_ref(h.s);  // what an attempt with audio on hands over
    g_pending_rdpsnd_session.store(h.s);
    ASSERT_EQ(zorv_freerdp_rdpsnd_client_subsystem_entry(&ep), CHANNEL_RC_OK);
    EXPECT_EQ(g_pending_rdpsnd_session.load(), nullptr);
    rdpsndDevicePlugin* dev = FakeSoundHost::registered;
    ASSERT_NE(dev, nullptr);

    struct Row {
        UINT16 tag, channels, bits;
        UINT32 rate;
        bool ok;
    } rows[] = {{1, 2, 16, 48000, true}, {1, 1, 16, 16000, true}, {1, 2, 16, 22050, true}, {1, 2, 16, 44100, true},
                {1, 2, 8, 48000, false}, {1, 2, 16, 32000, false}, {1, 3, 16, 48000, false}, {2, 2, 16, 48000, false}};
    for (const Row& r : rows) {
        AUDIO_FORMAT f{};
        f.wFormatTag = r.tag;
        f.nChannels = r.channels;
        f.wBitsPerSample = r.bits;
        f.nSamplesPerSec = r.rate;
        EXPECT_EQ(dev->FormatSupported(dev, &f), r.ok) << r.tag << "/" << r.channels << "/" << r.bits << "/" << r.rate;
    }
    EXPECT_EQ(dev->GetVolume(dev), 0xFFFFFFFFu);
    dev->SetVolume(dev, 0x12345678);
    EXPECT_EQ(dev->GetVolume(dev), 0x12345678u);
    AUDIO_FORMAT f{};
    f.wFormatTag = 1;
    f.nChannels = 2;
    f.wBitsPerSample = 16;
    f.nSamplesPerSec = 44100;
    ASSERT_TRUE(dev->Open(dev, &f, 0));
    const BYTE pcm[8] = {};
    dev->Play(dev, pcm, sizeof pcm);
    zorv_rdp_session_set_audio_enabled(h.s, 0);
    dev->Play(dev, pcm, sizeof pcm);
    zorv_rdp_session_set_audio_enabled(h.s, 1);
    dev->Play(dev, pcm, 4);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0], std::make_tuple(size_t(8), 44100u, uint16_t(2), uint16_t(16)));
    EXPECT_EQ(std::get<0>(played[1]), 4u);
    dev->Free(dev);  // gives the session reference back
}

TEST(RdpEnginePlugins, MouseCursorChannelAnswersTypeOneOnly) {
    static std::vector<std::vector<uint8_t>> written;
    written.clear();
    IWTSVirtualChannel ch{};
    ch.Write = [](IWTSVirtualChannel*, ULONG n, const BYTE* b, void*) -> UINT {
        written.emplace_back(b, b + n);
        return CHANNEL_RC_OK;
    };
    const BYTE query[8] = {1, 0, 9, 9, 3, 0, 0, 0};
    EXPECT_EQ(zorv_mousecursor_on_data(&ch, query, sizeof query), CHANNEL_RC_OK);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (std::vector<uint8_t>{2, 0, 0, 0, 3, 0, 0, 0}));
    const BYTE other[8] = {3, 0, 0, 0, 3, 0, 0, 0};
    zorv_mousecursor_on_data(&ch, other, sizeof other);
    zorv_mousecursor_on_data(&ch, query, 7);  // too short for the value
    zorv_mousecursor_on_data(&ch, query, 3);
    EXPECT_EQ(written.size(), 1u);
}

// ---- Settings and errors ----

struct EnvGuard {
    std::string name;
    EnvGuard(const char* n, const char* v) : name(n) {
        if (v) setenv(n, v, 1);
        else unsetenv(n);
    }
    ~EnvGuard() { unsetenv(name.c_str()); }
};

struct Applied {
    rdpSettings* st = freerdp_settings_new(0);
    char* dir = nullptr;
    bool ok = false;
    Applied(const zorv_rdp_config& config) {
        zorv_rdp_session* s = zorv_rdp_session_new();
        s->config = config;
        ok = zorv_apply_settings(s, st, &dir);
        zorv_rdp_session_free(s);
    }
    ~Applied() {
        freerdp_settings_free(st);
        if (dir) rmdir(dir);
        free(dir);
    }
    bool hasStatic(const char* name) { return freerdp_static_channel_collection_find(st, name) != nullptr; }
};

TEST(RdpEngineSettings, SizesDepthPortAndChannels) {
    struct Row {
        uint16_t port;
        uint32_t w, h, bpp, ew, eh, ebpp, eport;
    } rows[] = {{0, 0, 0, 0, 1280, 800, 32, 3389},      {3390, 1000, 1001, 16, 1008, 1001, 16, 3390},
                {1, 9000, 9000, 24, 8192, 8192, 24, 1}, {0, 1920, 1080, 8, 1920, 1080, 32, 3389}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.w << "x" << r.h << " bpp " << r.bpp);
        zorv_rdp_config c{};
        c.host = "h";
        c.port = r.port;
        c.width = r.w;
        c.height = r.h;
        c.bpp = r.bpp;
        Applied a(c);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(freerdp_settings_get_uint32(a.st, FreeRDP_DesktopWidth), r.ew);
        EXPECT_EQ(freerdp_settings_get_uint32(a.st, FreeRDP_DesktopHeight), r.eh);
        EXPECT_EQ(freerdp_settings_get_uint32(a.st, FreeRDP_ColorDepth), r.ebpp);
        EXPECT_EQ(freerdp_settings_get_uint32(a.st, FreeRDP_ServerPort), r.eport);
        EXPECT_EQ(freerdp_settings_get_uint32(a.st, FreeRDP_PerformanceFlags), 0xD8u);
        EXPECT_FALSE(a.hasStatic("rdpdr"));
        // FreeRDP's known-hosts store lives in a private, empty folder of this attempt.
        const char* cfg = freerdp_settings_get_string(a.st, FreeRDP_ConfigPath);
        ASSERT_NE(cfg, nullptr);
        EXPECT_STREQ(cfg, a.dir);
        EXPECT_NE(std::string(cfg).find("zorv-rdp-"), std::string::npos);
    }
}

TEST(RdpEngineSettings, EnvironmentAndFlagsChooseGfxSoundClipboardDisplay) {
    struct Row {
        const char* gfx;
        const char* audioEnv;
        uint8_t audio, clipboard, dyn;
        bool egfx, esound;
    } rows[] = {
        {nullptr, nullptr, 1, 1, 1, true, true}, {"false", nullptr, 1, 0, 0, false, true},
        {"False", "0", 1, 0, 0, false, false},   {"0", "f", 1, 0, 0, false, false},
        {"", "", 1, 0, 0, true, true},           {"true", "yes", 2, 0, 0, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << (r.gfx ? r.gfx : "unset") << " / " << (r.audioEnv ? r.audioEnv : "unset")
                                        << " audio " << int(r.audio));
        EnvGuard g("ZORV_RDP_GFX", r.gfx), a("ZORV_RDP_AUDIO", r.audioEnv);
        zorv_rdp_config c{};
        c.host = "h";
        c.audio = r.audio;
        c.clipboard = r.clipboard;
        c.dynamic_resolution = r.dyn;
        Applied ap(c);
        ASSERT_TRUE(ap.ok);
        EXPECT_EQ(freerdp_settings_get_bool(ap.st, FreeRDP_SupportGraphicsPipeline), r.egfx);
        EXPECT_EQ(freerdp_settings_get_bool(ap.st, FreeRDP_AudioPlayback), r.esound);
        EXPECT_EQ(ap.hasStatic("rdpsnd"), r.esound);
        EXPECT_EQ(ap.hasStatic("cliprdr"), r.clipboard == 1);
        EXPECT_EQ(freerdp_dynamic_channel_collection_find(ap.st, "disp") != nullptr, r.dyn == 1);
    }
}

TEST(RdpEngineErrors, MappingAndTransientClasses) {
    struct Row {
        UINT32 code;
        int status;
        bool transient;
    } rows[] = {
        {0, 0, false},           {0x20001, -4, false}, {0x20003, -4, false}, {0x20006, -4, true},
        {0x2000C, -4, true},     {0x2000D, -4, true},  {0x20004, -3, false}, {0x20005, -3, false},
        {0x20008, -6, true},     {0x20009, -5, false}, {0x2000A, -5, false}, {0x20012, -5, false},
        {0x20014, -5, false},    {0x20019, -5, false}, {0x2000B, -11, true}, {0x20002, -99, false},
        {0x20007, -99, false},   {0x2000E, -99, false}, {0x20013, -99, false}, {0x30006, -4, true},
        {0x30007, -99, false},   {0x30008, -6, true},  {0x30009, -5, false}, {0x10001, -99, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.code);
        EXPECT_EQ(zorv_map_freerdp_error(r.code), r.status);
        EXPECT_EQ(zorv_is_transient_error(r.code), r.transient);
    }
}

}  // namespace
}  // namespace zorv::rdptest
