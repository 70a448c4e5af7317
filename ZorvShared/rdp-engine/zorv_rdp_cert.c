/* The certificate question: FreeRDP's certificate callbacks become one question to on_cert_verify;
 * when that does not accept at once, the connect worker waits for the user's answer. An answer
 * counts only for the question open when it arrives, and an accepted certificate is trusted for
 * this connection only (FreeRDP's own store never remembers it: the app keeps its pins). */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <winpr/crypto.h>

#include "zorv_rdp_internal.h"

#define ZORV_CERT_ACCEPT_THIS_CONNECTION 2

static int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

static char* hex_pairs(const unsigned char* digits, size_t count) {
    /* count hex digits become count/2 pairs joined by ':'. */
    char* out = malloc(count + count / 2 + 1);
    if (!out) return NULL;
    size_t n = 0;
    for (size_t i = 0; i < count; i += 2) {
        if (i) out[n++] = ':';
        out[n++] = (char)digits[i];
        out[n++] = (char)digits[i + 1];
    }
    out[n] = 0;
    return out;
}

static char* pem_fingerprint(const char* pem, size_t len) {
    /* Drop white space and the marker lines ('-' to the end of its line), then decode Base64 up to
     * the first '=' and take the SHA-256 of the DER bytes. */
    unsigned char* der = malloc(len / 4 * 3 + 3);
    if (!der) return NULL;
    size_t n = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; i++) {
        char c = pem[i];
        if (c == '-') {
            while (i < len && pem[i] != '\n') i++;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        if (c == '=') break;
        int v = b64_value(c);
        if (v < 0) continue;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            der[n++] = (unsigned char)((acc >> bits) & 0xFF);
        }
    }
    BYTE digest[32];
    bool ok = winpr_Digest(WINPR_MD_SHA256, der, n, digest, sizeof digest);
    free(der);
    if (!ok) return NULL;
    static const char hex[] = "0123456789ABCDEF";
    unsigned char digits[64];
    for (int i = 0; i < 32; i++) {
        digits[2 * i] = (unsigned char)hex[digest[i] >> 4];
        digits[2 * i + 1] = (unsigned char)hex[digest[i] & 0xF];
    }
    return hex_pairs(digits, sizeof digits);
}

char* zorv_normalize_fingerprint(const char* fingerprint, size_t len, DWORD flags) {
    if (!fingerprint) return NULL;
    if (flags & VERIFY_CERT_FLAG_FP_IS_PEM) return pem_fingerprint(fingerprint, len);
    unsigned char* digits = malloc(len + 1);
    if (!digits) return NULL;
    size_t count = 0;
    for (size_t i = 0; i < len; i++)
        if (isxdigit((unsigned char)fingerprint[i]))
            digits[count++] = (unsigned char)toupper((unsigned char)fingerprint[i]);
    char* out = (count == 0 || count % 2) ? NULL : hex_pairs(digits, count);
    free(digits);
    return out;
}

static zorv_context* context_of(freerdp* instance) {
    return (instance && instance->context) ? (zorv_context*)instance->context : NULL;
}

DWORD zorv_verify_certificate_ex(freerdp* instance, const char* host, UINT16 port,
                                 const char* common_name, const char* subject, const char* issuer,
                                 const char* fingerprint, DWORD flags) {
    bool mismatch = (flags & (VERIFY_CERT_FLAG_CHANGED | VERIFY_CERT_FLAG_MISMATCH)) != 0;
    return zorv_dispatch_cert_challenge(context_of(instance), host, port, common_name, subject, issuer,
                                        fingerprint, flags, mismatch);
}

DWORD zorv_verify_changed_certificate_ex(freerdp* instance, const char* host, UINT16 port,
                                         const char* common_name, const char* subject,
                                         const char* issuer, const char* new_fingerprint,
                                         const char* old_subject, const char* old_issuer,
                                         const char* old_fingerprint, DWORD flags) {
    (void)old_subject, (void)old_issuer, (void)old_fingerprint;
    return zorv_dispatch_cert_challenge(context_of(instance), host, port, common_name, subject, issuer,
                                        new_fingerprint, flags, true);
}

static void close_question(zorv_rdp_session* s) {
    s->cert_waiting = 0;
    s->cert_answered = 0;
    s->cert_accept = 0;
}

DWORD zorv_dispatch_cert_challenge(zorv_context* ctx, const char* host, UINT16 port,
                                   const char* common_name, const char* subject, const char* issuer,
                                   const char* fingerprint, DWORD flags, bool mismatch) {
    zorv_rdp_session* s = ctx ? ctx->session : NULL;
    if (!s) return 0;
    if (s->config.ignore_certificate) {
        atomic_store(&ctx->tls_accepted, true);
        return ZORV_CERT_ACCEPT_THIS_CONNECTION;
    }
    if (!fingerprint || atomic_load(&ctx->abandoned)) return 0;
    char* fp = zorv_normalize_fingerprint(fingerprint, strlen(fingerprint), flags);
    if (!fp) return 0;

    /* The question opens before the callback, so an answer given from inside it counts. */
    pthread_mutex_lock(&s->cert_lock);
    close_question(s);
    s->cert_waiting = 1;
    pthread_mutex_unlock(&s->cert_lock);

    bool asked = false;
    int32_t first = 0;
    pthread_rwlock_rdlock(&s->cb_lock);
    if (s->cb.on_cert_verify) {
        asked = true;
        first = s->cb.on_cert_verify(s->user, host ? host : "", port, common_name ? common_name : "",
                                     subject ? subject : "", issuer ? issuer : "", fp, mismatch ? 1 : 0);
    }
    pthread_rwlock_unlock(&s->cb_lock);
    free(fp);

    DWORD result = 0;
    pthread_mutex_lock(&s->cert_lock);
    if (asked && first == 1) {
        result = ZORV_CERT_ACCEPT_THIS_CONNECTION;
    } else if (asked) {
        struct timespec deadline;
        zorv_deadline_after_ms(&deadline, zorv_duration_ms(ZORV_DUR_CERT_WAIT));
        while (!s->cert_answered && !atomic_load(&s->cancelled) && !atomic_load(&ctx->abandoned)) {
            if (pthread_cond_timedwait(&s->cert_cond, &s->cert_lock, &deadline) != 0) break;
        }
        if (s->cert_answered && s->cert_accept) result = ZORV_CERT_ACCEPT_THIS_CONNECTION;
    }
    close_question(s);
    pthread_mutex_unlock(&s->cert_lock);
    if (result) atomic_store(&ctx->tls_accepted, true);
    return result;
}

void zorv_rdp_session_resolve_cert_challenge(zorv_rdp_session* s, int accept) {
    if (!s) return;
    pthread_mutex_lock(&s->cert_lock);
    if (s->cert_waiting) {
        s->cert_accept = (uint8_t)(accept & 0xFF);
        s->cert_answered = 1;
        pthread_cond_broadcast(&s->cert_cond);
    } else {
        zorv_log("[zorv] certificate answer with no question waiting — ignored\n");
    }
    pthread_mutex_unlock(&s->cert_lock);
}

void zorv_cert_wake(zorv_rdp_session* s) {
    pthread_mutex_lock(&s->cert_lock);
    pthread_cond_broadcast(&s->cert_cond);
    pthread_mutex_unlock(&s->cert_lock);
}
