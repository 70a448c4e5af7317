#pragma once
// Keeps the desktop settings (GSettings) a UI test program reads and writes in its own memory, so a
// test may flip the animation switch or the colour scheme without ever writing the settings of the
// user who runs it, inside CTest or not. The backend is chosen before main, that is before anything
// opens GSettings. Include once per test program.

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <cstring>

#include <gtest/gtest.h>

namespace zorv::uitest {

inline const bool kPrivateDesktopSettings = [] {
    return g_setenv("GSETTINGS_BACKEND", "memory", TRUE) != FALSE;
}();

// The settings of `schema` for a test to write, or null when the schema is not installed. Settings
// that would not stay in this program's memory are never handed out: the test fails instead.
inline GSettings* privateDesktopSettings(const char* schemaId) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schemaId, TRUE) : nullptr;
    if (!schema) return nullptr;
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new(schemaId);
    GSettingsBackend* backend = nullptr;
    g_object_get(settings, "backend", &backend, nullptr);
    const bool inMemory = backend && std::strcmp(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend") == 0;
    if (backend) g_object_unref(backend);
    if (inMemory) return settings;
    g_object_unref(settings);
    ADD_FAILURE() << "GSettings would write outside this test program; nothing was written";
    return nullptr;
}

}  // namespace zorv::uitest
