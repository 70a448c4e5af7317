#include "ZorvShared/DesignSystem/Views/ZorvMotion.hpp"

#include <cmath>
#include <numbers>

#include <QVariantAnimation>

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace zorv {

bool systemReducesMotion() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    const bool hasKey = g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (!hasKey) return false;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    const bool enabled = g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return !enabled;
}

namespace ZorvMotion {

namespace {
double omega() {
    return 2 * std::numbers::pi / springResponse;
}
// Seconds until the spring's envelope e^(-ζωt) falls below 0.001.
double settleSeconds() {
    return std::log(1000.0) / (springDamping * omega());
}
}  // namespace

int springMs() {
    return static_cast<int>(std::ceil(settleSeconds() * 1000));
}

double springProgress(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    const double w = omega();
    const double z = springDamping;
    const double wd = w * std::sqrt(1 - z * z);
    const double s = t * settleSeconds();
    return 1 - std::exp(-z * w * s) * (std::cos(wd * s) + z * w / wd * std::sin(wd * s));
}

QEasingCurve springCurve() {
    QEasingCurve curve;
    curve.setCustomType([](qreal t) { return static_cast<qreal>(springProgress(t)); });
    return curve;
}

}  // namespace ZorvMotion

void runAnimation(QVariantAnimation& animation, bool reduceMotion) {
    animation.stop();
    if (reduceMotion) {
        // Jumping to the end delivers the end value through valueChanged, as a finished run would.
        animation.setCurrentTime(animation.duration());
        return;
    }
    animation.start();
}

}  // namespace zorv
