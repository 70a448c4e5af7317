#ifndef ZORV_RDP_INTERNAL_H
#define ZORV_RDP_INTERNAL_H
/*
 * Inside the RDP engine: the session object, the per-attempt FreeRDP context, the time table and the
 * functions the engine's files share. Not for callers of the engine (tests use it to reach the
 * FreeRDP handlers directly and to shorten the durations).
 */
#include <pthread.h>
#include <stdbool.h>

/* Tests reach these structures from C++, where C's _Atomic is spelt std::atomic (same layout). */
#ifdef __cplusplus
#include <atomic>
#define ZORV_ATOMIC(T) std::atomic<T>
#else
#include <stdatomic.h>
#define ZORV_ATOMIC(T) _Atomic(T)
#endif

#include "zorv_rdp.h"
#include "zorv_rdp_compat.h"

#include <freerdp/client.h>
#include <freerdp/client/disp.h>
#include <freerdp/client/rdpgfx.h>
#include <freerdp/client/rdpsnd.h>
#include <freerdp/dvc.h>
#include <winpr/synch.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Durations: one table; tests shorten it instead of waiting real minutes. ---- */
typedef enum zorv_duration_id {
    ZORV_DUR_CONNECT_CAP,       /* wall-clock cap of one connection attempt */
    ZORV_DUR_WATCHDOG,          /* watchdog line while the connect worker runs */
    ZORV_DUR_ABORT_JOIN,        /* bounded join of an aborted worker */
    ZORV_DUR_JOIN_POLL,         /* poll step of that join */
    ZORV_DUR_RETRY_PAUSE_UNIT,  /* pause before attempt n is (n - 1) units */
    ZORV_DUR_CERT_WAIT,         /* wait for the user's certificate answer */
    ZORV_DUR_FREE_WAIT,         /* free's wait for the run to return */
    ZORV_DUR_PUMP_WAIT,         /* event pump wait while running */
    ZORV_DUR_PAUSED_WAIT,       /* event pump wait while paused */
    ZORV_DUR_COUNT
} zorv_duration_id;

/* Milliseconds. */
int zorv_duration_ms(zorv_duration_id id);
/* *ts = the monotonic clock now plus ms (the clock of every timed wait in the engine). */
struct timespec;
void zorv_deadline_after_ms(struct timespec* ts, int ms);
/* Replaces the table (null restores the built-in values). Values are milliseconds, indexed by id. */
void zorv_rdp_set_durations_for_testing(const int* ms_by_id);

/* ---- The FreeRDP context of one connection attempt. ---- */
typedef struct zorv_context {
    rdpClientContext common;
    zorv_rdp_session* session;
    /* Set when the run gave up on the attempt (wall-clock cap): whatever the worker still does
     * inside freerdp_connect is refused and reported to nobody. */
    ZORV_ATOMIC(bool) abandoned;
    /* The server's TLS certificate was accepted in this attempt: with NLA on, the credential
     * exchange came next (FreeRDP 2.11 resets its connection state on failure, so this is the sign
     * that a lost connection was lost during NLA). */
    ZORV_ATOMIC(bool) tls_accepted;
} zorv_context;

struct zorv_rdp_session {
    ZORV_ATOMIC(int) refs; /* owner + running run + each connect worker */

    /* Callbacks are called under the read side; free takes the write side to clear them, so no
     * callback starts after free has returned and free waits for one in progress. */
    pthread_rwlock_t cb_lock;
    void* user;
    zorv_rdp_callbacks cb;

    /* Certificate hand-shake. waiting is set while a question is open: only then does an answer
     * count. */
    pthread_mutex_t cert_lock;
    pthread_cond_t cert_cond;
    uint8_t cert_waiting;
    uint8_t cert_answered;
    uint8_t cert_accept;

    ZORV_ATOMIC(unsigned char) audio_enabled;
    ZORV_ATOMIC(unsigned char) cancelled;
    ZORV_ATOMIC(unsigned char) paused;

    /* The session lock: the attempt's context, whether input may be sent on it, the desktop size
     * and the channel interfaces. Input, clipboard, resize and cancel reach FreeRDP only under it;
     * the run thread takes the context away under it before disconnecting and freeing it. */
    pthread_mutex_t ctx_lock;
    zorv_context* context;
    bool input_ready;
    uint32_t desktop_width;
    uint32_t desktop_height;
    CliprdrClientContext* cliprdr;
    DispClientContext* disp;
    RdpgfxClientContext* gfx;

    HANDLE stop_event; /* manual reset, signalled by cancel */
    HANDLE done_event; /* manual reset, signalled while no run is in progress */

    zorv_rdp_config config; /* the run's copy; its strings point at the duplicates below */
    char* host;
    char* username;
    char* password;
    char* domain;

    /* Buffer lock: the frame copy and the outgoing clipboard text. */
    pthread_mutex_t buf_lock;
    uint8_t* clip_out; /* UTF-16LE with its terminator */
    size_t clip_out_len;
    uint8_t* frame;
    size_t frame_cap;
};

/* ---- Session lifetime (zorv_rdp_session.c). ---- */
/* Called after a session's memory has been released (tests wait for abandoned threads with it). */
void zorv_rdp_set_destroy_hook_for_testing(void (*hook)(void));
void zorv_session_ref(zorv_rdp_session* s);
void zorv_session_unref(zorv_rdp_session* s);
/* Callback calls: each takes the read side of cb_lock and does nothing once the owner is gone. */
void zorv_emit_status(zorv_rdp_session* s, zorv_rdp_status status, const char* message);
void zorv_emit_frame(zorv_rdp_session* s, const uint8_t* pixels, uint32_t width, uint32_t height,
                     uint32_t stride, int32_t dx, int32_t dy, int32_t dw, int32_t dh);
void zorv_emit_clipboard(zorv_rdp_session* s, const char* text);
bool zorv_has_frame_callback(zorv_rdp_session* s);
/* Sets the session's current context (null to take it away), under the session lock. */
void zorv_session_set_context(zorv_rdp_session* s, zorv_context* ctx, bool input_ready);

/* ---- Text (zorv_rdp_text.c). ---- */
/* Lenient UTF-8 decoding: returns the code point at *pos and advances it; bad or cut sequences give
 * U+FFFD and consume one byte. */
uint32_t zorv_utf8_next(const unsigned char* text, size_t len, size_t* pos);
/* UTF-16LE (units, no terminator) to a new NUL-terminated UTF-8 string; null when out of memory.
 * *out_size is the size of the buffer, which holds more than the string shows when the text has a
 * NUL unit: a secret is wiped over all of it. */
char* zorv_utf16le_to_utf8(const uint8_t* data, size_t units, size_t* out_size);
/* UTF-8 to a new UTF-16LE buffer ending with one zero unit; *out_len is the byte count including the
 * terminator. Null when out of memory. */
uint8_t* zorv_utf8_to_utf16le(const char* text, size_t* out_len);

/* ---- Logging and one-time set-up (zorv_rdp_log.c). ---- */
void zorv_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void zorv_init_once(void);
/* The system-log half of zorv_log, written through the project's Logger (C++ shim). */
void zorv_rdp_system_log(const char* line);
/* Absolute path of the diagnostics file, or null when it is not written (ZORV_RDP_LOG unset). */
const char* zorv_diag_path(void);

/* ---- Input values (zorv_rdp_session.c), pure functions the input calls use. ---- */
bool zorv_mouse_flags(int type, int button, double wheel_delta, uint16_t* flags);
void zorv_mouse_position(double x, double y, uint32_t width, uint32_t height, uint16_t* px,
                         uint16_t* py);
uint16_t zorv_key_flags(int released, uint32_t scancode);
/* The Unicode key events (flags, UTF-16 unit) that typing the text sends, in order. */
void zorv_text_events(const char* utf8, void (*emit)(void* arg, uint16_t flags, uint16_t code),
                      void* arg);

/* ---- Display, channels and clipboard (zorv_rdp_display.c, zorv_rdp_clipboard.c). ---- */
BOOL zorv_client_new(freerdp* instance, rdpContext* context);
void zorv_client_free(freerdp* instance, rdpContext* context);
BOOL zorv_pre_connect(freerdp* instance);
BOOL zorv_post_connect(freerdp* instance);
void zorv_post_disconnect(freerdp* instance);
BOOL zorv_begin_paint(rdpContext* context);
BOOL zorv_end_paint(rdpContext* context);
BOOL zorv_desktop_resize(rdpContext* context);
void zorv_on_channel_connected(void* context, zorv_channel_connected_args* e);
void zorv_on_channel_disconnected(void* context, zorv_channel_disconnected_args* e);
UINT zorv_cliprdr_monitor_ready(CliprdrClientContext* c, const CLIPRDR_MONITOR_READY* m);
UINT zorv_cliprdr_server_capabilities(CliprdrClientContext* c, const CLIPRDR_CAPABILITIES* caps);
UINT zorv_cliprdr_server_format_list(CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list);
UINT zorv_cliprdr_server_format_data_request(CliprdrClientContext* c,
                                             const CLIPRDR_FORMAT_DATA_REQUEST* req);
UINT zorv_cliprdr_server_format_data_response(CliprdrClientContext* c,
                                              const CLIPRDR_FORMAT_DATA_RESPONSE* resp);
/* Wires the clipboard handlers onto an interface and remembers it (what channel-connected does). */
void zorv_cliprdr_attach(zorv_rdp_session* s, CliprdrClientContext* c);
/* The monitor layout a resize request sends for the asked size (clamped and aligned). */
void zorv_resize_layout(uint32_t width, uint32_t height, DISPLAY_CONTROL_MONITOR_LAYOUT* out);

/* ---- Plug-ins and certificates (zorv_rdp_plugins.c, zorv_rdp_cert.c). ---- */
extern ZORV_ATOMIC(zorv_rdp_session*) g_pending_rdpsnd_session;
extern FREERDP_LOAD_CHANNEL_ADDIN_ENTRY_FN g_default_addin_provider;
PVIRTUALCHANNELENTRY zorv_rdpsnd_addin_provider(LPCSTR name, LPCSTR subsystem, LPCSTR type,
                                                DWORD flags);
UINT zorv_freerdp_rdpsnd_client_subsystem_entry(PFREERDP_RDPSND_DEVICE_ENTRY_POINTS entry_points);
UINT zorv_null_dvc_register(IDRDYNVC_ENTRY_POINTS* entry_points, const char* plugin_name,
                            const char* channel_name);
UINT zorv_mousecursor_on_data(IWTSVirtualChannel* channel, const BYTE* data, size_t len);
#define ZORV_NULL_DVC_COUNT 9
extern const char* const kZorvNullDvcChannels[ZORV_NULL_DVC_COUNT][2];

DWORD zorv_verify_certificate_ex(freerdp* instance, const char* host, UINT16 port,
                                 const char* common_name, const char* subject, const char* issuer,
                                 const char* fingerprint, DWORD flags);
DWORD zorv_verify_changed_certificate_ex(freerdp* instance, const char* host, UINT16 port,
                                         const char* common_name, const char* subject,
                                         const char* issuer, const char* new_fingerprint,
                                         const char* old_subject, const char* old_issuer,
                                         const char* old_fingerprint, DWORD flags);
DWORD zorv_dispatch_cert_challenge(zorv_context* ctx, const char* host, UINT16 port,
                                   const char* common_name, const char* subject, const char* issuer,
                                   const char* fingerprint, DWORD flags, bool mismatch);
/* Upper-case colon-separated hex, or null when the input cannot be read. Caller frees. */
char* zorv_normalize_fingerprint(const char* fingerprint, size_t len, DWORD flags);
/* Wakes a certificate question (cancel, or the attempt was abandoned). */
void zorv_cert_wake(zorv_rdp_session* s);

/* ---- The run (zorv_rdp_run.c). ---- */
/* Applies the connection settings; false when one of the first five (or the private configuration
 * folder) is refused. config_dir receives the attempt's private FreeRDP configuration folder. */
bool zorv_apply_settings(zorv_rdp_session* s, rdpSettings* settings, char** config_dir);
zorv_rdp_status zorv_map_freerdp_error(UINT32 code);
bool zorv_is_transient_error(UINT32 code);

#ifdef __cplusplus
}
#endif

#endif
