/* The session handle: creation, callbacks, cancel and release, the flags, and pointer, key and text
 * input. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <freerdp/input.h>
#include <openssl/crypto.h>

#include "zorv_rdp_internal.h"

/* ---- Durations ---- */

static const int kDefaultDurations[ZORV_DUR_COUNT] = {
    [ZORV_DUR_CONNECT_CAP] = 15000,      [ZORV_DUR_WATCHDOG] = 2000,
    [ZORV_DUR_ABORT_JOIN] = 2000,        [ZORV_DUR_JOIN_POLL] = 50,
    [ZORV_DUR_RETRY_PAUSE_UNIT] = 1000,  [ZORV_DUR_CERT_WAIT] = 30000,
    [ZORV_DUR_FREE_WAIT] = 10000,        [ZORV_DUR_PUMP_WAIT] = 5000,
    [ZORV_DUR_PAUSED_WAIT] = 50,
};
/* Overrides set by tests; 0 means the built-in value. */
static atomic_int g_durations[ZORV_DUR_COUNT];

int zorv_duration_ms(zorv_duration_id id) {
    if (id < 0 || id >= ZORV_DUR_COUNT) return 0;
    int v = atomic_load(&g_durations[id]);
    return v > 0 ? v : kDefaultDurations[id];
}

void zorv_deadline_after_ms(struct timespec* ts, int ms) {
    clock_gettime(CLOCK_MONOTONIC, ts);
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec++;
        ts->tv_nsec -= 1000000000L;
    }
}

void zorv_rdp_set_durations_for_testing(const int* ms_by_id) {
    for (int i = 0; i < ZORV_DUR_COUNT; i++) atomic_store(&g_durations[i], ms_by_id ? ms_by_id[i] : 0);
}

/* ---- Lifetime ---- */

int zorv_rdp_is_available(void) { return 1; }

static void wipe_free(char* s) {
    if (!s) return;
    OPENSSL_cleanse(s, strlen(s));
    free(s);
}

static void (*_Atomic g_destroy_hook)(void);

void zorv_rdp_set_destroy_hook_for_testing(void (*hook)(void)) { atomic_store(&g_destroy_hook, hook); }

static void destroy(zorv_rdp_session* s) {
    free(s->frame);
    if (s->clip_out) OPENSSL_cleanse(s->clip_out, s->clip_out_len);
    free(s->clip_out);
    CloseHandle(s->stop_event);
    CloseHandle(s->done_event);
    pthread_mutex_destroy(&s->buf_lock);
    pthread_mutex_destroy(&s->ctx_lock);
    pthread_mutex_destroy(&s->cert_lock);
    pthread_cond_destroy(&s->cert_cond);
    pthread_rwlock_destroy(&s->cb_lock);
    free(s->host);
    free(s->username);
    wipe_free(s->password);
    free(s->domain);
    free(s);
    void (*hook)(void) = atomic_load(&g_destroy_hook);
    if (hook) hook();
}

void zorv_session_ref(zorv_rdp_session* s) { atomic_fetch_add(&s->refs, 1); }

void zorv_session_unref(zorv_rdp_session* s) {
    if (atomic_fetch_sub(&s->refs, 1) == 1) destroy(s);
}

zorv_rdp_session* zorv_rdp_session_new(void) {
    zorv_rdp_session* s = calloc(1, sizeof *s);
    if (!s) return NULL;
    int made = 0;
    pthread_condattr_t ca;
    if (pthread_rwlock_init(&s->cb_lock, NULL) != 0) goto fail;
    made = 1;
    if (pthread_mutex_init(&s->cert_lock, NULL) != 0) goto fail;
    made = 2;
    if (pthread_condattr_init(&ca) != 0) goto fail;
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&s->cert_cond, &ca);
    pthread_condattr_destroy(&ca);
    if (rc != 0) goto fail;
    made = 3;
    if (pthread_mutex_init(&s->ctx_lock, NULL) != 0) goto fail;
    made = 4;
    if (pthread_mutex_init(&s->buf_lock, NULL) != 0) goto fail;
    made = 5;
    s->stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!s->stop_event) goto fail;
    made = 6;
    s->done_event = CreateEventA(NULL, TRUE, TRUE, NULL);
    if (!s->done_event) goto fail;
    atomic_init(&s->refs, 1);
    atomic_init(&s->audio_enabled, 1);
    atomic_init(&s->cancelled, 0);
    atomic_init(&s->paused, 0);
    return s;
fail:
    if (made >= 6) CloseHandle(s->stop_event);
    if (made >= 5) pthread_mutex_destroy(&s->buf_lock);
    if (made >= 4) pthread_mutex_destroy(&s->ctx_lock);
    if (made >= 3) pthread_cond_destroy(&s->cert_cond);
    if (made >= 2) pthread_mutex_destroy(&s->cert_lock);
    if (made >= 1) pthread_rwlock_destroy(&s->cb_lock);
    free(s);
    return NULL;
}

void zorv_rdp_session_cancel(zorv_rdp_session* s) {
    if (!s) return;
    zorv_log("[zorv] zorv_rdp_session_cancel called on %p\n", (void*)s);
    atomic_exchange(&s->cancelled, 1);
    SetEvent(s->stop_event);
    pthread_mutex_lock(&s->ctx_lock);
    if (s->context) freerdp_abort_connect_context(&s->context->common.context);
    pthread_mutex_unlock(&s->ctx_lock);
    zorv_cert_wake(s);
}

void zorv_rdp_session_free(zorv_rdp_session* s) {
    if (!s) return;
    zorv_rdp_session_cancel(s);
    if (WaitForSingleObject(s->done_event, (DWORD)zorv_duration_ms(ZORV_DUR_FREE_WAIT)) != WAIT_OBJECT_0)
        zorv_log("[zorv] zorv_rdp_session_free: run still busy; it releases the session when it ends\n");
    /* From here on the owner's callbacks and user pointer are gone; a run or worker that is still
     * busy keeps the memory alive through its own reference and reports to nobody. */
    pthread_rwlock_wrlock(&s->cb_lock);
    memset(&s->cb, 0, sizeof s->cb);
    s->user = NULL;
    pthread_rwlock_unlock(&s->cb_lock);
    zorv_session_unref(s);
}

void zorv_rdp_session_retain(zorv_rdp_session* s) {
    if (s) zorv_session_ref(s);
}

void zorv_rdp_session_release(zorv_rdp_session* s) {
    if (s) zorv_session_unref(s);
}

/* ---- Callbacks ---- */

void zorv_rdp_session_set_callbacks(zorv_rdp_session* s, void* user, zorv_rdp_on_frame on_frame,
                                    zorv_rdp_on_clipboard on_clipboard, zorv_rdp_on_status on_status) {
    if (!s) return;
    pthread_rwlock_wrlock(&s->cb_lock);
    s->user = user;
    s->cb.on_frame = on_frame;
    s->cb.on_clipboard = on_clipboard;
    s->cb.on_status = on_status;
    pthread_rwlock_unlock(&s->cb_lock);
}

void zorv_rdp_session_set_cert_verify_cb(zorv_rdp_session* s, zorv_rdp_on_cert_verify cb) {
    if (!s) return;
    pthread_rwlock_wrlock(&s->cb_lock);
    s->cb.on_cert_verify = cb;
    pthread_rwlock_unlock(&s->cb_lock);
}

void zorv_rdp_session_set_audio_callback(zorv_rdp_session* s, zorv_rdp_on_audio cb) {
    if (!s) return;
    pthread_rwlock_wrlock(&s->cb_lock);
    s->cb.on_audio = cb;
    pthread_rwlock_unlock(&s->cb_lock);
}

void zorv_rdp_session_set_callbacks_struct(zorv_rdp_session* s, void* user,
                                           const zorv_rdp_callbacks* callbacks) {
    if (!s || !callbacks) return;
    pthread_rwlock_wrlock(&s->cb_lock);
    s->user = user;
    s->cb = *callbacks;
    pthread_rwlock_unlock(&s->cb_lock);
}

void zorv_emit_status(zorv_rdp_session* s, zorv_rdp_status status, const char* message) {
    pthread_rwlock_rdlock(&s->cb_lock);
    if (s->cb.on_status) s->cb.on_status(s->user, status, message);
    pthread_rwlock_unlock(&s->cb_lock);
}

void zorv_emit_frame(zorv_rdp_session* s, const uint8_t* pixels, uint32_t width, uint32_t height,
                     uint32_t stride, int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
    pthread_rwlock_rdlock(&s->cb_lock);
    if (s->cb.on_frame) s->cb.on_frame(s->user, pixels, width, height, stride, dx, dy, dw, dh);
    pthread_rwlock_unlock(&s->cb_lock);
}

void zorv_emit_clipboard(zorv_rdp_session* s, const char* text) {
    pthread_rwlock_rdlock(&s->cb_lock);
    if (s->cb.on_clipboard) s->cb.on_clipboard(s->user, text);
    pthread_rwlock_unlock(&s->cb_lock);
}

bool zorv_has_frame_callback(zorv_rdp_session* s) {
    pthread_rwlock_rdlock(&s->cb_lock);
    bool has = s->cb.on_frame != NULL;
    pthread_rwlock_unlock(&s->cb_lock);
    return has;
}

void zorv_session_set_context(zorv_rdp_session* s, zorv_context* ctx, bool input_ready) {
    pthread_mutex_lock(&s->ctx_lock);
    /* A new attempt starts with no channels. When an attempt ends, clipboard and display control
     * are dropped at once (callers use them); the graphics pipeline stays remembered until its
     * channel-disconnected event unwires it from the GDI. */
    if (ctx && ctx != s->context) s->gfx = NULL;
    s->context = ctx;
    s->input_ready = ctx != NULL && input_ready;
    if (!ctx || !input_ready) {
        s->cliprdr = NULL;
        s->disp = NULL;
    }
    pthread_mutex_unlock(&s->ctx_lock);
}

/* ---- Flags ---- */

void zorv_rdp_session_set_paused(zorv_rdp_session* s, int paused) {
    if (s) atomic_exchange(&s->paused, paused ? 1 : 0);
}

void zorv_rdp_session_set_audio_enabled(zorv_rdp_session* s, int enabled) {
    if (s) atomic_exchange(&s->audio_enabled, enabled ? 1 : 0);
}

/* ---- Input ---- */

bool zorv_mouse_flags(int type, int button, double wheel_delta, uint16_t* flags) {
    static const uint16_t down[3] = {0x9000, 0xA000, 0xC000}; /* left, right, middle */
    static const uint16_t up[3] = {0x1000, 0x2000, 0x4000};
    int b = button == 1 ? 1 : button == 2 ? 2 : 0;
    switch (type) {
        case 0: *flags = 0x0800; return true;
        case 1: *flags = down[b]; return true;
        case 2: *flags = up[b]; return true;
        case 3: {
            double t = trunc(wheel_delta);
            if (isnan(t)) t = 0;
            int d = t > 255 ? 255 : t < -255 ? -255 : (int)t;
            *flags = (uint16_t)(d >= 0 ? (0x0200 | d) : (0x0200 | (d & 0x01FF)));
            return true;
        }
        default: return false;
    }
}

static double clamp01(double v) {
    if (isnan(v) || v < 0) return 0;
    return v > 1 ? 1 : v;
}

void zorv_mouse_position(double x, double y, uint32_t width, uint32_t height, uint16_t* px,
                         uint16_t* py) {
    *px = width ? (uint16_t)((double)(width - 1) * clamp01(x)) : 0;
    *py = height ? (uint16_t)((double)(height - 1) * clamp01(y)) : 0;
}

uint16_t zorv_key_flags(int released, uint32_t scancode) {
    uint16_t flags = released ? 0x8000 : 0;
    if ((scancode & 0x100) || ((scancode >> 8) & 0xFF) == 0xE0) flags |= 0x0100;
    return flags;
}

/* Takes the session lock and returns the input interface of a connected attempt, or null (lock
 * released) when there is none. */
static rdpInput* lock_input(zorv_rdp_session* s) {
    pthread_mutex_lock(&s->ctx_lock);
    if (s->context && s->input_ready && s->context->common.context.input)
        return s->context->common.context.input;
    pthread_mutex_unlock(&s->ctx_lock);
    return NULL;
}

void zorv_rdp_session_send_mouse(zorv_rdp_session* s, int type, int button, double x, double y,
                                 double wheel_delta) {
    if (!s) return;
    uint16_t flags;
    if (!zorv_mouse_flags(type, button, wheel_delta, &flags)) return;
    rdpInput* input = lock_input(s);
    if (!input) return;
    uint16_t px, py;
    zorv_mouse_position(x, y, s->desktop_width, s->desktop_height, &px, &py);
    freerdp_input_send_mouse_event(input, flags, px, py);
    pthread_mutex_unlock(&s->ctx_lock);
}

void zorv_rdp_session_send_key(zorv_rdp_session* s, int released, uint32_t scancode) {
    if (!s) return;
    rdpInput* input = lock_input(s);
    if (!input) return;
    freerdp_input_send_keyboard_event(input, zorv_key_flags(released, scancode),
                                      (uint16_t)(scancode & 0xFF));
    pthread_mutex_unlock(&s->ctx_lock);
}

void zorv_text_events(const char* utf8, void (*emit)(void* arg, uint16_t flags, uint16_t code),
                      void* arg) {
    size_t len = strlen(utf8), pos = 0;
    while (pos < len) {
        uint32_t cp = zorv_utf8_next((const unsigned char*)utf8, len, &pos);
        if (cp <= 0xFFFF) {
            emit(arg, 0, (uint16_t)cp);
            emit(arg, 0x8000, (uint16_t)cp);
        } else {
            uint32_t v = cp - 0x10000;
            uint16_t hi = (uint16_t)(0xD800 + ((v >> 10) & 0x3FF));
            uint16_t lo = (uint16_t)(0xDC00 + (v & 0x3FF));
            emit(arg, 0, hi);
            emit(arg, 0, lo);
            emit(arg, 0x8000, hi);
            emit(arg, 0x8000, lo);
        }
    }
}

static void send_unicode(void* input, uint16_t flags, uint16_t code) {
    freerdp_input_send_unicode_keyboard_event((rdpInput*)input, flags, code);
}

void zorv_rdp_session_send_text(zorv_rdp_session* s, const char* utf8) {
    if (!s || !utf8 || !*utf8) return;
    rdpInput* input = lock_input(s);
    if (!input) return;
    zorv_text_events(utf8, send_unicode, input);
    pthread_mutex_unlock(&s->ctx_lock);
}
