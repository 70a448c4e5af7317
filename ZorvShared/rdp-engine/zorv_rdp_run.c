/* zorv_rdp_session_run: the retry loop, the FreeRDP settings, one connection attempt on a worker
 * thread under a wall-clock cap, the event pump, and the mapping of FreeRDP's errors.
 *
 * Ownership of an attempt's context: the run thread creates it and frees it after the worker has
 * been joined. When the worker cannot be joined after an abort, it is detached and takes the context
 * (and a reference to the session) with it, freeing both when freerdp_connect returns. */
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <freerdp/client/cmdline.h>
#include <freerdp/gdi/gdi.h>
#include <openssl/crypto.h>

#include "zorv_rdp_internal.h"

#define ZORV_MAX_ATTEMPTS 3

static pthread_mutex_t g_connect_lock = PTHREAD_MUTEX_INITIALIZER;

/* ---- Error mapping ---- */

zorv_rdp_status zorv_map_freerdp_error(UINT32 code) {
    switch (code) {
        case 0: return ZORV_RDP_OK;
        case FREERDP_ERROR_PRE_CONNECT_FAILED:
        case FREERDP_ERROR_POST_CONNECT_FAILED:
        case FREERDP_ERROR_CONNECT_FAILED:
        case FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED:
        case FREERDP_ERROR_CONNECT_TRANSPORT_FAILED: return ZORV_RDP_ERR_CONNECT;
        case FREERDP_ERROR_DNS_ERROR:
        case FREERDP_ERROR_DNS_NAME_NOT_FOUND: return ZORV_RDP_ERR_DNS;
        case FREERDP_ERROR_TLS_CONNECT_FAILED: return ZORV_RDP_ERR_TLS;
        case FREERDP_ERROR_AUTHENTICATION_FAILED:
        case FREERDP_ERROR_INSUFFICIENT_PRIVILEGES:
        case FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED:
        case FREERDP_ERROR_CONNECT_LOGON_FAILURE:
        case FREERDP_ERROR_CONNECT_WRONG_PASSWORD:
        case FREERDP_ERROR_CONNECT_ACCESS_DENIED:
        case FREERDP_ERROR_CONNECT_ACCOUNT_RESTRICTION:
        case FREERDP_ERROR_CONNECT_ACCOUNT_LOCKED_OUT:
        case FREERDP_ERROR_CONNECT_ACCOUNT_EXPIRED: return ZORV_RDP_ERR_AUTH;
        case FREERDP_ERROR_CONNECT_CANCELLED: return ZORV_RDP_ERR_CANCELLED;
        default: break;
    }
    switch (code & 0xFFFF) {
        case 6: return ZORV_RDP_ERR_CONNECT;
        case 7: return ZORV_RDP_ERR_OTHER;
        case 8: return ZORV_RDP_ERR_TLS;
        case 9: return ZORV_RDP_ERR_AUTH;
        default: return ZORV_RDP_ERR_OTHER;
    }
}

bool zorv_is_transient_error(UINT32 code) {
    switch (code) {
        case FREERDP_ERROR_CONNECT_FAILED:
        case FREERDP_ERROR_TLS_CONNECT_FAILED:
        case FREERDP_ERROR_CONNECT_CANCELLED:
        case FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED:
        case FREERDP_ERROR_CONNECT_TRANSPORT_FAILED: return true;
        default: break;
    }
    return (code & 0xFFFF) == 6 || (code & 0xFFFF) == 8;
}

/* ---- Settings ---- */

static bool env_says_off(const char* name) {
    const char* v = getenv(name);
    return v && (v[0] == '0' || v[0] == 'f' || v[0] == 'F');
}

/* A private, empty FreeRDP configuration folder for one attempt: FreeRDP's known-hosts store lives
 * there and is thrown away with it, so the app's pins stay the only remembered trust. */
static char* make_private_config_dir(void) {
    const char* base = getenv("XDG_RUNTIME_DIR");
    if (!base || !*base) base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    char* path = NULL;
    if (asprintf(&path, "%s/zorv-rdp-XXXXXX", base) < 0) return NULL;
    if (!mkdtemp(path)) {
        free(path);
        return NULL;
    }
    return path;
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st, (void)flag, (void)ftw;
    remove(path);
    return 0;
}

static void remove_private_config_dir(char* path) {
    if (!path) return;
    nftw(path, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    free(path);
}

bool zorv_apply_settings(zorv_rdp_session* s, rdpSettings* st, char** config_dir) {
    const zorv_rdp_config* c = &s->config;
    *config_dir = NULL;
    if (!st) return false;
    if (!freerdp_settings_set_string(st, FreeRDP_ServerHostname, c->host)) return false;
    if (!freerdp_settings_set_uint32(st, FreeRDP_ServerPort, c->port ? c->port : 3389)) return false;
    if (c->username && !freerdp_settings_set_string(st, FreeRDP_Username, c->username)) return false;
    if (c->password && !freerdp_settings_set_string(st, FreeRDP_Password, c->password)) return false;
    if (c->domain && !freerdp_settings_set_string(st, FreeRDP_Domain, c->domain)) return false;

    uint32_t w = c->width ? ((c->width + 15) & ~15u) : 1280;
    if (w > 8192) w = 8192;
    uint32_t h = c->height ? c->height : 800;
    if (h > 8192) h = 8192;
    freerdp_settings_set_uint32(st, FreeRDP_DesktopWidth, w);
    freerdp_settings_set_uint32(st, FreeRDP_DesktopHeight, h);
    freerdp_settings_set_uint32(st, FreeRDP_ColorDepth, (c->bpp == 16 || c->bpp == 24) ? c->bpp : 32);
    /* Certificates always reach the engine's own check, which accepts any of them for an
     * ignore_certificate connection and so learns that TLS got through: with FreeRDP's own switch
     * the check never ran, and a wrong NLA password then read as a transport failure. */
    freerdp_settings_set_bool(st, FreeRDP_IgnoreCertificate, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_NlaSecurity, c->nla != 0);
    freerdp_settings_set_bool(st, FreeRDP_TlsSecurity, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_RdpSecurity, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_AllowFontSmoothing, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_AllowDesktopComposition, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_BitmapCacheEnabled, TRUE);
    freerdp_settings_set_uint32(st, FreeRDP_OffscreenSupportLevel, 1);
    freerdp_settings_set_bool(st, FreeRDP_NSCodec, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_RemoteFxCodec, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_DeviceRedirection, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_RedirectDrives, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_RedirectHomeDrive, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_RedirectPrinters, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_RedirectSerialPorts, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_RedirectParallelPorts, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_RedirectSmartCards, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_RedirectClipboard, c->clipboard != 0);
    freerdp_device_collection_free(st);
    freerdp_static_channel_collection_del(st, "rdpdr");
    freerdp_settings_set_bool(st, FreeRDP_SupportGraphicsPipeline, !env_says_off("ZORV_RDP_GFX"));
    freerdp_settings_set_bool(st, FreeRDP_GfxH264, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_GfxAVC444, FALSE);
    freerdp_settings_set_bool(st, FreeRDP_GfxAVC444v2, FALSE);
    if (c->dynamic_resolution == 1) {
        const char* disp[] = {"disp"};
        freerdp_settings_set_bool(st, FreeRDP_SupportDisplayControl, TRUE);
        freerdp_client_add_dynamic_channel(st, 1, (char**)disp);
    }
    if (c->clipboard == 1) {
        const char* clip[] = {"cliprdr"};
        freerdp_client_add_static_channel(st, 1, (char**)clip);
    }
    if (env_says_off("ZORV_RDP_AUDIO") || c->audio != 1) {
        freerdp_settings_set_bool(st, FreeRDP_AudioPlayback, FALSE);
        freerdp_static_channel_collection_del(st, "rdpsnd");
    } else {
        const char* snd[] = {"rdpsnd", "sys:zorv"};
        freerdp_settings_set_bool(st, FreeRDP_AudioPlayback, TRUE);
        freerdp_settings_set_bool(st, FreeRDP_AudioCapture, FALSE);
        freerdp_client_add_static_channel(st, 2, (char**)snd);
    }
    freerdp_settings_set_bool(st, FreeRDP_SoftwareGdi, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_FastPathInput, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_FastPathOutput, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_GatewayEnabled, FALSE);
    freerdp_settings_set_string(st, FreeRDP_ClientProductId, "A02");
    freerdp_settings_set_string(st, FreeRDP_ClientDir, "C:\\Windows\\System32\\mstscax.dll");
    freerdp_settings_set_uint32(st, FreeRDP_ClientBuild, 26100);
    freerdp_settings_set_uint32(st, FreeRDP_OsMajorType, 1);
    freerdp_settings_set_uint32(st, FreeRDP_OsMinorType, 3);
    freerdp_settings_set_uint32(st, FreeRDP_PerformanceFlags, 0xD8);

    *config_dir = make_private_config_dir();
    if (!*config_dir || !freerdp_settings_set_string(st, ZORV_SETTING_CONFIG_PATH, *config_dir)) {
        zorv_log("[zorv] could not make a private FreeRDP configuration folder\n");
        return false;
    }
    return true;
}

/* ---- Contexts ---- */

static int client_start_stop(rdpContext* context) {
    (void)context;
    return 0;
}

static zorv_context* new_context(void) {
    RDP_CLIENT_ENTRY_POINTS ep;
    memset(&ep, 0, sizeof ep);
    ep.Size = sizeof ep;
    ep.Version = 1;
    ep.ContextSize = sizeof(zorv_context);
    ep.ClientNew = zorv_client_new;
    ep.ClientFree = zorv_client_free;
    ep.ClientStart = client_start_stop;
    ep.ClientStop = client_start_stop;
    /* FreeRDP 2.11 installs its default add-in provider in every new client context, process-wide.
     * Under the connect lock, and with the engine's provider put back at once, a session that
     * starts an attempt never takes the provider away from one that is connecting. */
    pthread_mutex_lock(&g_connect_lock);
    zorv_context* ctx = (zorv_context*)freerdp_client_context_new(&ep);
    if (g_default_addin_provider) freerdp_register_addin_provider(zorv_rdpsnd_addin_provider, 0);
    pthread_mutex_unlock(&g_connect_lock);
    return ctx;
}

/* Frees an attempt's context, wiping FreeRDP's copy of the password first. */
static void free_context(zorv_context* ctx, char* config_dir) {
    rdpSettings* st = ctx->common.context.settings;
    const char* pw = st ? freerdp_settings_get_string(st, FreeRDP_Password) : NULL;
    if (pw) OPENSSL_cleanse((void*)pw, strlen(pw));
    freerdp_client_context_free(&ctx->common.context);
    remove_private_config_dir(config_dir);
}

/* ---- One attempt with a wall-clock cap ---- */

typedef struct zorv_connect_args {
    freerdp* instance;
    zorv_context* ctx;
    zorv_rdp_session* session; /* the worker's own reference */
    char* config_dir;
    BOOL result;
    BOOL done;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    ZORV_ATOMIC(bool) orphaned;
} zorv_connect_args;

static void release_args(zorv_connect_args* a) {
    pthread_mutex_destroy(&a->lock);
    pthread_cond_destroy(&a->cond);
    free(a);
}

static void* zorv_connect_thread(void* arg) {
    zorv_connect_args* a = arg;
    zorv_log("[zorv] connect_thread: calling freerdp_connect\n");
    BOOL result = freerdp_connect(a->instance);
    zorv_log("[zorv] connect_thread: freerdp_connect returned %d\n", result);
    pthread_mutex_lock(&a->lock);
    a->result = result;
    a->done = TRUE;
    pthread_cond_signal(&a->cond);
    bool orphaned = atomic_load(&a->orphaned);
    pthread_mutex_unlock(&a->lock);
    if (orphaned) {
        /* Nobody is waiting any more: this worker owns the attempt's context and its reference. */
        zorv_log("[zorv] connect_thread: orphaned worker reached exit — releasing args\n");
        if (result) freerdp_disconnect(a->instance);
        free_context(a->ctx, a->config_dir);
        zorv_session_unref(a->session);
        release_args(a);
    } else {
        zorv_session_unref(a->session);
    }
    return NULL;
}

static bool passed(const struct timespec* t) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > t->tv_sec || (now.tv_sec == t->tv_sec && now.tv_nsec >= t->tv_nsec);
}

static const struct timespec* earlier(const struct timespec* a, const struct timespec* b) {
    return (a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec)) ? a : b;
}

/* Result: connected. *timed_out tells a cap that ran out; *detached that the worker kept the
 * context. */
static bool zorv_connect_with_timeout(zorv_rdp_session* s, zorv_context* ctx, char* config_dir,
                                      bool* timed_out, bool* detached) {
    const int cap_ms = zorv_duration_ms(ZORV_DUR_CONNECT_CAP);
    const int cap_s = cap_ms / 1000;
    *timed_out = false;
    *detached = false;
    zorv_connect_args* a = calloc(1, sizeof *a);
    if (!a) {
        zorv_log("[zorv] zorv_connect_with_timeout: calloc(args) failed\n");
        return false;
    }
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&a->cond, &ca);
    pthread_condattr_destroy(&ca);
    pthread_mutex_init(&a->lock, NULL);
    a->instance = ctx->common.context.instance;
    a->ctx = ctx;
    a->session = s;
    a->config_dir = config_dir;
    atomic_init(&a->orphaned, false);

    zorv_log("[zorv] zorv_connect_with_timeout: creating connect thread (cap=%ds)\n", cap_s);
    zorv_session_ref(s);
    pthread_t thread;
    int rc = pthread_create(&thread, NULL, zorv_connect_thread, a);
    if (rc != 0) {
        zorv_log("[zorv] zorv_connect_with_timeout: pthread_create failed rc=%d\n", rc);
        zorv_session_unref(s);
        release_args(a);
        return false;
    }

    struct timespec deadline;
    zorv_deadline_after_ms(&deadline, cap_ms);
    bool result = false;
    pthread_mutex_lock(&a->lock);
    while (!a->done) {
        struct timespec tick;
        zorv_deadline_after_ms(&tick, zorv_duration_ms(ZORV_DUR_WATCHDOG));
        int w = pthread_cond_timedwait(&a->cond, &a->lock, earlier(&tick, &deadline));
        if (a->done) break;
        if (w == ETIMEDOUT) {
            if (passed(&deadline)) break;
            rdpContext* c = a->instance->context;
            if (c) {
                CONNECTION_STATE st = freerdp_get_state(c);
                const char* name = freerdp_state_string(st);
                zorv_log("[zorv] connect watchdog: state=%d (%s)\n", (int)st, name ? name : "?");
            } else {
                zorv_log("[zorv] connect watchdog: context not yet allocated\n");
            }
        }
    }
    if (a->done) {
        result = a->result;
        pthread_mutex_unlock(&a->lock);
        zorv_log("[zorv] zorv_connect_with_timeout: joining connect thread\n");
        pthread_join(thread, NULL);
        release_args(a);
        zorv_log("[zorv] zorv_connect_with_timeout: returning result=%d timed_out=%d\n", result, 0);
        return result;
    }

    /* The cap ran out. */
    zorv_log("[zorv] freerdp_connect timed out after %d s — aborting\n", cap_s);
    *timed_out = true;
    atomic_store(&ctx->abandoned, true);
    freerdp_abort_connect_context(&ctx->common.context);
    pthread_mutex_unlock(&a->lock);
    zorv_cert_wake(s);
    const int join_ms = zorv_duration_ms(ZORV_DUR_ABORT_JOIN);
    zorv_log("[zorv] zorv_connect_with_timeout: bounded join (%ds) after abort\n", join_ms / 1000);
    struct timespec join_deadline;
    zorv_deadline_after_ms(&join_deadline, join_ms);
    for (;;) {
        pthread_mutex_lock(&a->lock);
        bool done = a->done;
        result = a->result;
        if (!done && passed(&join_deadline)) {
            atomic_store(&a->orphaned, true);
            pthread_mutex_unlock(&a->lock);
            zorv_log("[zorv] connect_thread refused to exit after abort — detaching\n");
            pthread_detach(thread);
            *detached = true;
            result = false;
            break;
        }
        pthread_mutex_unlock(&a->lock);
        if (done) {
            pthread_join(thread, NULL);
            release_args(a);
            break;
        }
        struct timespec poll = {0, (long)zorv_duration_ms(ZORV_DUR_JOIN_POLL) * 1000000L};
        nanosleep(&poll, NULL);
    }
    zorv_log("[zorv] zorv_connect_with_timeout: returning result=%d timed_out=%d\n", result, 1);
    return result;
}

static bool zorv_rdp_attempt_connect(zorv_rdp_session* s, zorv_context* ctx, char* config_dir,
                                     bool* timed_out, bool* detached) {
    zorv_log("[zorv] zorv_rdp_attempt_connect ENTRY (cap=%ds)\n",
             zorv_duration_ms(ZORV_DUR_CONNECT_CAP) / 1000);
    if (pthread_mutex_trylock(&g_connect_lock) != 0) {
        zorv_log("[zorv] g_connect_lock contended: concurrent RDP connect waiting\n");
        pthread_mutex_lock(&g_connect_lock);
    }
    if (!g_default_addin_provider) g_default_addin_provider = freerdp_get_current_addin_provider();
    freerdp_register_addin_provider(zorv_rdpsnd_addin_provider, 0);
    if (s->config.audio == 1) {
        /* The sound device created during this attempt takes this reference. */
        zorv_session_ref(s);
        zorv_rdp_session* prev = atomic_exchange(&g_pending_rdpsnd_session, s);
        if (prev) zorv_session_unref(prev);
    }
    bool connected = zorv_connect_with_timeout(s, ctx, config_dir, timed_out, detached);
    zorv_log("[zorv] zorv_connect_with_timeout returned connected=%d timed_out=%d\n", connected,
             *timed_out);
    zorv_rdp_session* unused = atomic_exchange(&g_pending_rdpsnd_session, NULL);
    if (unused) zorv_session_unref(unused);
    pthread_mutex_unlock(&g_connect_lock);
    return connected;
}

/* ---- Event pump ---- */

static const char kNlaRejected[] =
    "Windows rejected the NLA credentials — check username, password, and domain. If the account has "
    "no password, clear the password field to use the server's TLS login screen.";

/* A connection lost while NLA is on says more than its transport error: lost during NLA, the
 * server refused the credentials; lost at or after the capability exchange, it refused the session. */
static zorv_rdp_status refine_nla_loss(rdpContext* c, zorv_rdp_status status, bool past_tls,
                                       const char** message) {
    if (status != ZORV_RDP_ERR_CONNECT || !freerdp_settings_get_bool(c->settings, FreeRDP_NlaSecurity))
        return status;
    CONNECTION_STATE st = freerdp_get_state(c);
    if (st == ZORV_STATE_NLA || (past_tls && st < ZORV_STATE_NLA)) {
        *message = kNlaRejected;
        return ZORV_RDP_ERR_AUTH;
    }
    if (st >= ZORV_STATE_CAPABILITIES_EXCHANGE_DEMAND_ACTIVE)
        *message = "Server dropped the connection right after login. Usually that is the Windows server "
                   "rejecting a remote-session policy (CAL limits, another open session for the same "
                   "user, or a GPO restriction), not a credential issue.";
    return status;
}

static zorv_rdp_status pump_error(zorv_rdp_session* s, rdpContext* c) {
    UINT32 code = freerdp_get_last_error(c);
    if (code == 0) return ZORV_RDP_OK;
    const char* message = freerdp_get_last_error_string(code);
    zorv_rdp_status status = refine_nla_loss(c, zorv_map_freerdp_error(code), false, &message);
    zorv_emit_status(s, status, message);
    return status;
}

/* Returns the pump's status; *normal tells an ordinary end (disconnect and "disconnected" to do). */
static zorv_rdp_status event_pump(zorv_rdp_session* s, zorv_context* ctx, bool* normal) {
    rdpContext* c = &ctx->common.context;
    *normal = true;
    if (atomic_load(&s->cancelled)) return ZORV_RDP_OK;
    bool was_paused = false;
    for (;;) {
        if (atomic_load(&s->paused)) {
            DWORD w = WaitForSingleObject(s->stop_event, (DWORD)zorv_duration_ms(ZORV_DUR_PAUSED_WAIT));
            if (w == WAIT_OBJECT_0 || atomic_load(&s->cancelled)) return ZORV_RDP_OK;
            was_paused = true;
            continue;
        }
        if (was_paused && c->gdi) gdi_send_suppress_output(c->gdi, FALSE);
        was_paused = false;
        HANDLE handles[64];
        DWORD count = freerdp_get_event_handles(c, handles, 63);
        if (count == 0) return ZORV_RDP_OK;
        handles[count++] = s->stop_event;
        DWORD w = WaitForMultipleObjects(count, handles, FALSE, (DWORD)zorv_duration_ms(ZORV_DUR_PUMP_WAIT));
        if (w == WAIT_FAILED) {
            *normal = false;
            freerdp_disconnect(c->instance);
            return ZORV_RDP_ERR_WAIT;
        }
        if (w == WAIT_OBJECT_0 + count - 1 || atomic_load(&s->cancelled)) return ZORV_RDP_OK;
        /* Paused while this wait ran: leave the data unread rather than paint it. */
        if (atomic_load(&s->paused)) continue;
        if (!freerdp_check_event_handles(c)) {
            /* A failure our own cancel caused (it aborts the connection) is the normal end. */
            if (atomic_load(&s->cancelled)) return ZORV_RDP_OK;
            zorv_rdp_status st = pump_error(s, c);
            if (st == ZORV_RDP_OK) return ZORV_RDP_OK;
            *normal = false;
            freerdp_disconnect(c->instance);
            return st;
        }
        if (freerdp_shall_disconnect_context(c) || atomic_load(&s->cancelled)) return ZORV_RDP_OK;
    }
}

/* ---- Retry loop ---- */

static void report_connect_error(zorv_rdp_session* s, zorv_rdp_status status, UINT32 code) {
    const char* text = freerdp_get_last_error_string(code);
    const char* name = freerdp_get_last_error_name(code);
    char message[256];
    snprintf(message, sizeof message, "%s (%s)", text ? text : "unknown", name ? name : "0x0");
    zorv_emit_status(s, status, message);
}

static zorv_rdp_status zorv_rdp_run_with_retry(zorv_rdp_session* s) {
    const int unit = zorv_duration_ms(ZORV_DUR_RETRY_PAUSE_UNIT);
    for (int n = 1; n <= ZORV_MAX_ATTEMPTS; n++) {
        zorv_log("[zorv] attempt %d/%d: building context\n", n, ZORV_MAX_ATTEMPTS);
        if (n > 1) {
            int pause_ms = (n - 1) * unit;
            zorv_log("[zorv] RDP connect retry %d/%d after %d ms\n", n, ZORV_MAX_ATTEMPTS, pause_ms);
            struct timespec ts = {pause_ms / 1000, (long)(pause_ms % 1000) * 1000000L};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }
        zorv_context* ctx = new_context();
        if (!ctx) {
            zorv_log("[zorv] attempt %d: freerdp_client_context_new FAILED\n", n);
            zorv_emit_status(s, ZORV_RDP_ERR_NO_MEMORY, "freerdp_client_context_new failed");
            return ZORV_RDP_ERR_NO_MEMORY;
        }
        zorv_log("[zorv] attempt %d: context created\n", n);
        ctx->session = s;
        atomic_init(&ctx->abandoned, false);
        atomic_init(&ctx->tls_accepted, false);
        zorv_session_set_context(s, ctx, false);

        char* config_dir = NULL;
        if (!zorv_apply_settings(s, ctx->common.context.settings, &config_dir)) {
            zorv_log("[zorv] attempt %d: zorv_apply_settings FAILED\n", n);
            zorv_emit_status(s, ZORV_RDP_ERR_INVALID_CONFIG, "invalid settings");
            zorv_session_set_context(s, NULL, false);
            free_context(ctx, config_dir);
            return ZORV_RDP_ERR_INVALID_CONFIG;
        }
        zorv_log("[zorv] attempt %d: settings applied, calling zorv_rdp_attempt_connect\n", n);
        bool timed_out = false, detached = false;
        bool connected = zorv_rdp_attempt_connect(s, ctx, config_dir, &timed_out, &detached);

        if (connected) {
            zorv_log("[zorv] attempt %d: zorv_rdp_attempt_connect returned connected=%d err=0x%08X timed_out=%d\n",
                     n, 1, 0u, timed_out);
            zorv_log("[zorv] attempt %d: connected, starting event pump\n", n);
            zorv_session_set_context(s, ctx, true);
            bool normal = true;
            zorv_rdp_status status = event_pump(s, ctx, &normal);
            /* Input, clipboard and resize lose the context before it goes away. */
            zorv_session_set_context(s, NULL, false);
            if (normal) {
                freerdp_disconnect(ctx->common.context.instance);
                zorv_emit_status(s, ZORV_RDP_OK, "disconnected");
                status = ZORV_RDP_OK;
            }
            zorv_log("[zorv] attempt %d: event pump exited with status=%d\n", n, status);
            free_context(ctx, config_dir);
            return status;
        }

        UINT32 code = detached ? FREERDP_ERROR_CONNECT_CANCELLED : freerdp_get_last_error(&ctx->common.context);
        const char* name = freerdp_get_last_error_name(code);
        const char* desc = freerdp_get_last_error_string(code);
        zorv_log("[zorv] connect failed, err=0x%08X name=%s desc=%s%s\n", code, name ? name : "null",
                 desc ? desc : "null", timed_out ? " [WALL-CLOCK TIMEOUT]" : "");
        if (!detached) {
            const char* state = freerdp_state_string(freerdp_get_state(&ctx->common.context));
            zorv_log("[zorv] attempt %d: connection state at failure: %s\n", n, state ? state : "?");
        }
        zorv_log("[zorv] attempt %d: zorv_rdp_attempt_connect returned connected=%d err=0x%08X timed_out=%d\n",
                 n, 0, code, timed_out);
        /* FreeRDP 2.11 reports a server that hangs up on wrong NLA credentials as a transport
         * failure and resets its state to the initial one; retrying would only repeat the refusal
         * (and count towards an account lock-out). */
        const char* nla_message = NULL;
        bool nla_refused = !detached && !timed_out && !atomic_load(&s->cancelled) &&
                           refine_nla_loss(&ctx->common.context, zorv_map_freerdp_error(code),
                                           atomic_load(&ctx->tls_accepted), &nla_message) == ZORV_RDP_ERR_AUTH;
        zorv_session_set_context(s, NULL, false);
        if (!detached) free_context(ctx, config_dir);
        if (nla_refused) {
            zorv_log("[zorv] attempt %d: connection lost during NLA — credentials refused, no retry\n", n);
            zorv_emit_status(s, ZORV_RDP_ERR_AUTH, nla_message);
            return ZORV_RDP_ERR_AUTH;
        }

        if (timed_out) {
            char message[256];
            zorv_log("[zorv] attempt %d: wall-clock timeout — fail-fast, no retry\n", n);
            snprintf(message, sizeof message,
                     "Server accepted the connection but did not finish the RDP handshake within %d "
                     "seconds (likely NLA/CredSSP hang).",
                     zorv_duration_ms(ZORV_DUR_CONNECT_CAP) / 1000);
            zorv_emit_status(s, ZORV_RDP_ERR_HANDSHAKE_TIMEOUT, message);
            return ZORV_RDP_ERR_HANDSHAKE_TIMEOUT;
        }
        zorv_rdp_status status;
        if (!zorv_is_transient_error(code)) {
            status = zorv_map_freerdp_error(code);
            if (status == ZORV_RDP_OK) status = ZORV_RDP_ERR_CONNECT;
            zorv_log("[zorv] attempt %d: non-transient error, stopping retries\n", n);
        } else if (atomic_load(&s->cancelled)) {
            status = ZORV_RDP_ERR_CANCELLED;
        } else if (n < ZORV_MAX_ATTEMPTS) {
            continue;
        } else {
            status = zorv_map_freerdp_error(code);
            if (status == ZORV_RDP_OK) status = ZORV_RDP_ERR_CONNECT;
        }
        report_connect_error(s, status, code);
        return status;
    }
    return ZORV_RDP_ERR_OTHER;
}

/* ---- The run ---- */

static void release_strings(zorv_rdp_session* s) {
    free(s->host);
    free(s->username);
    if (s->password) OPENSSL_cleanse(s->password, strlen(s->password));
    free(s->password);
    free(s->domain);
    s->host = s->username = s->password = s->domain = NULL;
    s->config.host = s->config.username = s->config.password = s->config.domain = NULL;
}

zorv_rdp_status zorv_rdp_session_run(zorv_rdp_session* s, const zorv_rdp_config* config) {
    zorv_log("[zorv] zorv_rdp_session_run ENTRY host=%s port=%d\n",
             (config && config->host) ? config->host : "(null)", config ? config->port : 0);
    if (!s || !config || !config->host) {
        zorv_log("[zorv] zorv_rdp_session_run EXIT invalid config\n");
        return ZORV_RDP_ERR_INVALID_CONFIG;
    }
    /* The run keeps the session alive until it returns, even if the owner frees it meanwhile. */
    zorv_session_ref(s);
    ResetEvent(s->done_event);
    zorv_init_once();
    zorv_log("[zorv] zorv_init_once completed\n");

    s->config = *config;
    s->host = strdup(config->host);
    s->username = config->username ? strdup(config->username) : NULL;
    s->password = config->password ? strdup(config->password) : NULL;
    s->domain = config->domain ? strdup(config->domain) : NULL;
    s->config.host = s->host;
    s->config.username = s->username;
    s->config.password = s->password;
    s->config.domain = s->domain;
    zorv_rdp_status status;
    if (!s->host) {
        zorv_emit_status(s, ZORV_RDP_ERR_NO_MEMORY, "strdup(host) failed");
        status = ZORV_RDP_ERR_NO_MEMORY;
    } else {
        zorv_emit_status(s, ZORV_RDP_OK, "connecting");
        zorv_log("[zorv] calling zorv_rdp_run_with_retry\n");
        status = zorv_rdp_run_with_retry(s);
        zorv_log("[zorv] zorv_rdp_run_with_retry returned status=%d\n", status);
    }
    release_strings(s);
    zorv_log("[zorv] zorv_rdp_session_run EXIT status=%d\n", status);
    SetEvent(s->done_event);
    zorv_session_unref(s);
    return status;
}
