#ifndef ZORV_RDP_H
#define ZORV_RDP_H
/*
 * The RDP engine: one RDP connection run on FreeRDP behind a small C interface.
 *
 * Lifetime: zorv_rdp_session_new() hands out an opaque handle owned by the caller. The caller
 * installs callbacks, runs zorv_rdp_session_run() on a thread of its own (it blocks for the whole
 * session), and drives input, clipboard, resize, pause, audio and certificate answers from any other
 * thread while it runs. zorv_rdp_session_free() (never on the run thread) cancels, waits a bounded
 * time for the run to return and gives the handle up; the memory itself goes when the last of the
 * owner, the run thread and any abandoned connect worker is done with it, and no callback is made
 * after zorv_rdp_session_free() has returned.
 *
 * Every function does nothing (or returns false/null) when given a null session.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zorv_rdp_status {
    ZORV_RDP_OK = 0,
    ZORV_RDP_ERR_NOT_AVAILABLE = -1,
    ZORV_RDP_ERR_INVALID_CONFIG = -2,
    ZORV_RDP_ERR_DNS = -3,
    ZORV_RDP_ERR_CONNECT = -4,
    ZORV_RDP_ERR_AUTH = -5,
    ZORV_RDP_ERR_TLS = -6,
    ZORV_RDP_ERR_WAIT = -9,
    ZORV_RDP_ERR_NO_MEMORY = -10,
    ZORV_RDP_ERR_CANCELLED = -11,
    ZORV_RDP_ERR_HANDSHAKE_TIMEOUT = -12,
    ZORV_RDP_ERR_OTHER = -99
} zorv_rdp_status;

/* Copied by zorv_rdp_session_run(); the strings need to live only until that call has started. */
typedef struct zorv_rdp_config {
    const char* host;     /* required */
    uint16_t port;        /* 0: 3389 */
    const char* username; /* may be null */
    const char* password; /* may be null; never logged, wiped when released */
    const char* domain;   /* may be null */
    uint32_t width;       /* 0: 1280 */
    uint32_t height;      /* 0: 800 */
    uint32_t bpp;         /* 16 or 24, anything else 32 */
    uint8_t ignore_certificate;
    uint8_t nla;
    uint8_t reserved;
    uint8_t clipboard;          /* effective only when exactly 1 */
    uint8_t audio;              /* effective only when exactly 1 */
    uint8_t dynamic_resolution; /* effective only when exactly 1 */
} zorv_rdp_config;

typedef void (*zorv_rdp_on_frame)(void* user, const uint8_t* pixels, uint32_t width, uint32_t height,
                                  uint32_t stride, int32_t dirty_x, int32_t dirty_y, int32_t dirty_w,
                                  int32_t dirty_h);
typedef void (*zorv_rdp_on_clipboard)(void* user, const char* utf8);
typedef void (*zorv_rdp_on_status)(void* user, zorv_rdp_status status, const char* message);
/* 1 accepts at once; any other value makes the engine wait for
 * zorv_rdp_session_resolve_cert_challenge(). */
typedef int32_t (*zorv_rdp_on_cert_verify)(void* user, const char* host, uint32_t port,
                                           const char* common_name, const char* subject,
                                           const char* issuer, const char* fingerprint,
                                           uint32_t mismatch);
typedef void (*zorv_rdp_on_audio)(void* user, const uint8_t* pcm, size_t size,
                                  uint32_t samples_per_sec, uint16_t channels,
                                  uint16_t bits_per_sample);

typedef struct zorv_rdp_callbacks {
    zorv_rdp_on_frame on_frame;
    zorv_rdp_on_clipboard on_clipboard;
    zorv_rdp_on_status on_status;
    zorv_rdp_on_cert_verify on_cert_verify;
    zorv_rdp_on_audio on_audio;
} zorv_rdp_callbacks;

typedef struct zorv_rdp_session zorv_rdp_session;

int zorv_rdp_is_available(void);
zorv_rdp_session* zorv_rdp_session_new(void);
void zorv_rdp_session_set_callbacks(zorv_rdp_session* session, void* user, zorv_rdp_on_frame on_frame,
                                    zorv_rdp_on_clipboard on_clipboard, zorv_rdp_on_status on_status);
void zorv_rdp_session_set_cert_verify_cb(zorv_rdp_session* session, zorv_rdp_on_cert_verify cb);
void zorv_rdp_session_set_audio_callback(zorv_rdp_session* session, zorv_rdp_on_audio cb);
void zorv_rdp_session_set_callbacks_struct(zorv_rdp_session* session, void* user,
                                           const zorv_rdp_callbacks* callbacks);
zorv_rdp_status zorv_rdp_session_run(zorv_rdp_session* session, const zorv_rdp_config* config);
void zorv_rdp_session_cancel(zorv_rdp_session* session);
void zorv_rdp_session_free(zorv_rdp_session* session);
/* A hold on the handle's memory for a thread that is about to run it: with it, the owner may free the
 * handle before the run has even started. Each retain is given back with one release. */
void zorv_rdp_session_retain(zorv_rdp_session* session);
void zorv_rdp_session_release(zorv_rdp_session* session);
void zorv_rdp_session_set_paused(zorv_rdp_session* session, int paused);
void zorv_rdp_session_set_audio_enabled(zorv_rdp_session* session, int enabled);
void zorv_rdp_session_resolve_cert_challenge(zorv_rdp_session* session, int accept);

/* type: 0 move, 1 button down, 2 button up, 3 wheel; button: 1 right, 2 middle, else left;
 * x and y are fractions of the desktop (0..1). */
void zorv_rdp_session_send_mouse(zorv_rdp_session* session, int type, int button, double x, double y,
                                 double wheel_delta);
void zorv_rdp_session_send_key(zorv_rdp_session* session, int released, uint32_t scancode);
void zorv_rdp_session_send_text(zorv_rdp_session* session, const char* utf8);
void zorv_rdp_session_send_clipboard(zorv_rdp_session* session, const char* utf8);
void zorv_rdp_session_resize(zorv_rdp_session* session, uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif

#endif
