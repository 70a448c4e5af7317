/* What FreeRDP calls back into during an attempt: the instance callbacks, painting, desktop resize
 * and the wiring of the channels that arrive (graphics pipeline, display control, clipboard), plus
 * the request for a new desktop size. */
#include <stdlib.h>
#include <string.h>

#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/gfx.h>
#include <freerdp/gdi/region.h>

#include "zorv_rdp_internal.h"

static zorv_rdp_session* session_of(rdpContext* context) {
    return context ? ((zorv_context*)context)->session : NULL;
}

BOOL zorv_client_new(freerdp* instance, rdpContext* context) {
    if (!instance || !context) return FALSE;
    instance->PreConnect = zorv_pre_connect;
    instance->PostConnect = zorv_post_connect;
    instance->PostDisconnect = zorv_post_disconnect;
    zorv_compat_install_authenticate_ex(instance);
    instance->VerifyCertificateEx = zorv_verify_certificate_ex;
    instance->VerifyChangedCertificateEx = zorv_verify_changed_certificate_ex;
    return TRUE;
}

void zorv_client_free(freerdp* instance, rdpContext* context) {
    (void)instance;
    (void)context;
}

BOOL zorv_authenticate_ex(freerdp* instance, char** username, char** password, char** domain,
                          rdp_auth_reason reason) {
    /* The credentials are the configuration's; the engine never prompts. */
    (void)instance, (void)username, (void)password, (void)domain, (void)reason;
    return TRUE;
}

BOOL zorv_pre_connect(freerdp* instance) {
    if (!instance || !instance->context || !instance->settings) return FALSE;
    rdpContext* context = instance->context;
    zorv_rdp_session* s = session_of(context);
    if (!s) return FALSE;
    /* A cancel that came before FreeRDP reset its abort event for this attempt still ends it. */
    if (atomic_load(&s->cancelled)) {
        freerdp_set_last_error_log(context, FREERDP_ERROR_CONNECT_CANCELLED);
        return FALSE;
    }
    context->update->BeginPaint = zorv_begin_paint;
    context->update->EndPaint = zorv_end_paint;
    context->update->DesktopResize = zorv_desktop_resize;
    PubSub_SubscribeChannelConnected(context->pubSub, zorv_on_channel_connected);
    PubSub_SubscribeChannelDisconnected(context->pubSub, zorv_on_channel_disconnected);
    if (!freerdp_client_load_addins(context->channels, instance->settings)) {
        zorv_emit_status(s, ZORV_RDP_ERR_CONNECT,
                         "freerdp_client_load_addins failed — a channel plugin (rdpsnd / cliprdr / "
                         "disp / rdpgfx) is missing or its entry-point couldn't be resolved.");
        return FALSE;
    }
    for (int i = 0; i < ZORV_NULL_DVC_COUNT; i++) {
        const char* args[] = {kZorvNullDvcChannels[i][0]};
        freerdp_client_add_dynamic_channel(instance->settings, 1, (char**)args);
    }
    if (freerdp_settings_get_uint32(instance->settings, FreeRDP_ColorDepth) == 0)
        freerdp_settings_set_uint32(instance->settings, FreeRDP_ColorDepth, 32);
    return TRUE;
}

BOOL zorv_post_connect(freerdp* instance) {
    if (!instance || !instance->context) return FALSE;
    zorv_context* zctx = (zorv_context*)instance->context;
    zorv_rdp_session* s = zctx->session;
    if (!s) return FALSE;
    /* The run gave up on this attempt: let the late connection fail rather than report it. */
    if (atomic_load(&zctx->abandoned)) return FALSE;
    if (!gdi_init(instance, PIXEL_FORMAT_BGRA32)) return FALSE;
    pthread_mutex_lock(&s->ctx_lock);
    s->desktop_width = freerdp_settings_get_uint32(instance->settings, FreeRDP_DesktopWidth);
    s->desktop_height = freerdp_settings_get_uint32(instance->settings, FreeRDP_DesktopHeight);
    pthread_mutex_unlock(&s->ctx_lock);
    zorv_emit_status(s, ZORV_RDP_OK, "connected");
    return TRUE;
}

void zorv_post_disconnect(freerdp* instance) {
    if (instance && instance->context) gdi_free(instance);
}

static HGDI_WND primary_window(rdpGdi* gdi) {
    if (!gdi || !gdi->primary || !gdi->primary->hdc) return NULL;
    return gdi->primary->hdc->hwnd;
}

static void reset_invalid(HGDI_WND hwnd) {
    if (!hwnd) return;
    if (hwnd->invalid) hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
}

BOOL zorv_begin_paint(rdpContext* context) {
    HGDI_WND hwnd = context ? primary_window(context->gdi) : NULL;
    if (!hwnd || !hwnd->invalid) return FALSE;
    reset_invalid(hwnd);
    return TRUE;
}

BOOL zorv_end_paint(rdpContext* context) {
    rdpGdi* gdi = context ? context->gdi : NULL;
    if (!gdi || !gdi->primary_buffer) return FALSE;
    zorv_rdp_session* s = session_of(context);
    if (!s || !zorv_has_frame_callback(s)) return TRUE;
    HGDI_WND hwnd = primary_window(gdi);
    if (hwnd && hwnd->ninvalid > 0)
        zorv_log("[zorv] zorv_end_paint: dirty regions=%d → shipping full frame\n", hwnd->ninvalid);
    else
        zorv_log("[zorv] zorv_end_paint: full-frame (ninvalid=0, GFX mode)\n");

    size_t need = (size_t)gdi->stride * (size_t)gdi->height;
    pthread_mutex_lock(&s->buf_lock);
    if (!s->frame || s->frame_cap < need) {
        uint8_t* grown = realloc(s->frame, need);
        if (!grown) {
            pthread_mutex_unlock(&s->buf_lock);
            reset_invalid(hwnd);
            return FALSE;
        }
        s->frame = grown;
        s->frame_cap = need;
    }
    memcpy(s->frame, gdi->primary_buffer, need);
    uint8_t* frame = s->frame;
    pthread_mutex_unlock(&s->buf_lock);

    /* The copy is rewritten only by the next paint on this thread, so it is stable during the call. */
    zorv_emit_frame(s, frame, gdi->stride / 4, (uint32_t)gdi->height, gdi->stride, 0, 0, gdi->width,
                    gdi->height);
    zorv_log("[zorv] zorv_end_paint: on_frame returned\n");
    reset_invalid(hwnd);
    return TRUE;
}

BOOL zorv_desktop_resize(rdpContext* context) {
    if (!context || !context->settings) return FALSE;
    /* FreeRDP 2.11 also reports the server's size during the capability exchange, before
     * post-connect has made the GDI; gdi_init then takes the size from the settings. */
    if (!context->gdi) return TRUE;
    UINT32 w = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth);
    UINT32 h = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight);
    if (!gdi_resize(context->gdi, w, h)) return FALSE;
    zorv_rdp_session* s = session_of(context);
    if (s) {
        pthread_mutex_lock(&s->ctx_lock);
        s->desktop_width = w;
        s->desktop_height = h;
        pthread_mutex_unlock(&s->ctx_lock);
    }
    HGDI_WND hwnd = primary_window(context->gdi);
    if (hwnd) gdi_InvalidateRegion(context->gdi->primary->hdc, 0, 0, (INT32)w, (INT32)h);
    return TRUE;
}

/* True while ctx is the session's current attempt: channels of an attempt the run has given up on
 * (a detached connect worker) are never handed to callers. */
static bool is_current(zorv_rdp_session* s, rdpContext* ctx) {
    pthread_mutex_lock(&s->ctx_lock);
    bool current = s->context != NULL && &s->context->common.context == ctx;
    pthread_mutex_unlock(&s->ctx_lock);
    return current;
}

void zorv_on_channel_connected(void* context, zorv_channel_connected_args* e) {
    rdpContext* ctx = context;
    zorv_rdp_session* s = session_of(ctx);
    if (!e || !e->name || !s || !is_current(s, ctx)) return;
    if (strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0 && e->pInterface) {
        zorv_cliprdr_attach(s, e->pInterface);
    } else if (strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0 && e->pInterface) {
        pthread_mutex_lock(&s->ctx_lock);
        s->disp = e->pInterface;
        pthread_mutex_unlock(&s->ctx_lock);
    } else if (strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0 && e->pInterface) {
        if (!ctx->gdi) {
            zorv_log("[zorv] rdpgfx connected but ctx->gdi is NULL — post_connect must run before this event fires\n");
            return;
        }
        if (!gdi_graphics_pipeline_init(ctx->gdi, e->pInterface)) {
            zorv_log("[zorv] gdi_graphics_pipeline_init FAILED — GFX surfaces will not paint into the GDI backbuffer\n");
            return;
        }
        zorv_log("[zorv] gdi_graphics_pipeline_init OK — GFX wired to GDI\n");
        pthread_mutex_lock(&s->ctx_lock);
        s->gfx = e->pInterface;
        pthread_mutex_unlock(&s->ctx_lock);
    }
}

void zorv_on_channel_disconnected(void* context, zorv_channel_disconnected_args* e) {
    rdpContext* ctx = context;
    zorv_rdp_session* s = session_of(ctx);
    if (!e || !e->name || !s) return;
    /* Only the interface that goes away is forgotten, never a newer attempt's. */
    pthread_mutex_lock(&s->ctx_lock);
    if (strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
        if (s->cliprdr == e->pInterface || !e->pInterface) s->cliprdr = NULL;
    } else if (strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
        if (s->disp == e->pInterface || !e->pInterface) s->disp = NULL;
    } else if (strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0) {
        /* The pipeline was wired to the GDI when this interface was remembered: unwire the same. */
        RdpgfxClientContext* gfx = s->gfx;
        if (gfx && (gfx == e->pInterface || !e->pInterface)) {
            s->gfx = NULL;
            pthread_mutex_unlock(&s->ctx_lock);
            if (ctx->gdi) gdi_graphics_pipeline_uninit(ctx->gdi, gfx);
            return;
        }
    }
    pthread_mutex_unlock(&s->ctx_lock);
}

void zorv_resize_layout(uint32_t width, uint32_t height, DISPLAY_CONTROL_MONITOR_LAYOUT* out) {
    uint32_t w = width < 200 ? 200 : width > 8192 ? 8192 : width;
    uint32_t h = height < 200 ? 200 : height > 8192 ? 8192 : height;
    w = (w + 15) & ~15u;
    memset(out, 0, sizeof *out);
    out->Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
    out->Width = w;
    out->Height = h;
    out->PhysicalWidth = w;
    out->PhysicalHeight = h;
    out->Orientation = 0;
    out->DesktopScaleFactor = 100;
    out->DeviceScaleFactor = 100;
}

void zorv_rdp_session_resize(zorv_rdp_session* s, uint32_t width, uint32_t height) {
    if (!s) return;
    DISPLAY_CONTROL_MONITOR_LAYOUT layout;
    zorv_resize_layout(width, height, &layout);
    pthread_mutex_lock(&s->ctx_lock);
    if (s->disp && s->disp->SendMonitorLayout) s->disp->SendMonitorLayout(s->disp, 1, &layout);
    pthread_mutex_unlock(&s->ctx_lock);
}
