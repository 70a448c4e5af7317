#include "ZorvShared/DesignSystem/Views/ZorvDesktopAppearance.hpp"

#include <cstring>

#include <QApplication>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace zorv {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kColorSchemeKey = "color-scheme";

// The desktop's interface settings, or null where the schema or its colour-scheme key is missing.
GSettings* colorSchemeSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
    if (!schema) return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, kColorSchemeKey);
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new(kInterfaceSchema) : nullptr;
}

Appearance colorSchemeAppearance(GSettings* settings) {
    gchar* scheme = g_settings_get_string(settings, kColorSchemeKey);
    const bool dark = scheme && std::strcmp(scheme, "prefer-dark") == 0;
    g_free(scheme);
    return dark ? Appearance::dark : Appearance::light;
}

}  // namespace

Appearance desktopAppearance() {
    GSettings* settings = colorSchemeSettings();
    if (!settings) return Appearance::light;
    const Appearance appearance = colorSchemeAppearance(settings);
    g_object_unref(settings);
    return appearance;
}

ZorvDesktopAppearance::ZorvDesktopAppearance() : settings_(colorSchemeSettings()) {
    // GSettings reports a change only of a key read after its handler was connected: connect, then
    // read.
    if (settings_)
        changedHandler_ = g_signal_connect(settings_, "changed::color-scheme",
                                           G_CALLBACK(+[](GSettings*, gchar*, gpointer self) {
                                               static_cast<ZorvDesktopAppearance*>(self)->apply();
                                           }),
                                           this);
    apply();
}

ZorvDesktopAppearance::~ZorvDesktopAppearance() {
    if (!settings_) return;
    g_signal_handler_disconnect(settings_, changedHandler_);
    g_object_unref(settings_);
}

void ZorvDesktopAppearance::apply() {
    current_ = settings_ ? colorSchemeAppearance(settings_) : Appearance::light;
    QApplication::setPalette(tokenPalette(current_, QApplication::palette()));
}

}  // namespace zorv
