#pragma once
// Freehand annotation strokes drawn over a session picture, and the machine that turns a drag into
// the run of emissions the other end rebuilds the stroke from: the first emission carries the first
// point, each further one exactly one new point, the last no point and finished true. A stroke has
// the fields of the annotation control message (with `id` in place of `strokeId`).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/Wire/ControlInputMessages.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

// The annotation message's own point type.
using AnnotationPoint = control::Annotation::Point;

struct AnnotationStroke {
    std::string id;  // upper-case UUID text, made when the stroke starts
    std::vector<AnnotationPoint> points;
    std::string color;  // "#RRGGBBAA"
    double widthPx = 0;
    bool finished = false;
};
ZORV_RECORD(AnnotationStroke, id, points, color, widthPx, finished)

// The annotation message that shares one emission with the other end (`id` travels as `strokeId`).
control::Annotation toAnnotationMessage(const AnnotationStroke& stroke);

struct AnnotationRGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const AnnotationRGBA&, const AnnotationRGBA&) = default;
};

// "#RRGGBBAA" from channels 0...1, each scaled by 255 and truncated (0.5 gives 7F). Channels outside
// 0...1 (or NaN) are held to that range first.
std::string annotationColorText(const AnnotationRGBA& color);
// The colour of "#RRGGBBAA" (horizontal white space around it ignored, "#" optional, exactly eight
// hexadecimal digits), or none.
std::optional<AnnotationRGBA> annotationColorFromText(std::string_view text);

// The overlay's strokes and its open stroke. The emit and clear callbacks run synchronously after the
// state has been updated.
class AnnotationStrokeMachine {
public:
    using EmitFn = std::function<void(const AnnotationStroke&)>;
    using ClearFn = std::function<void()>;
    using IdFn = std::function<std::string()>;

    AnnotationStrokeMachine(EmitFn onEmit, ClearFn onClear, IdFn makeId = {});

    // One reported drag location, with the palette's colour text and width at this moment.
    void change(double x, double y, const std::string& colorText, double width);
    // The drag ended.
    void end();
    // The clear button: drops every stroke and the open one, emits nothing, reports the clear.
    void clear();

    const std::vector<AnnotationStroke>& strokes() const { return strokes_; }
    const std::optional<AnnotationStroke>& current() const { return current_; }

    EmitFn onEmit;
    ClearFn onClear;

private:
    IdFn makeId_;
    std::vector<AnnotationStroke> strokes_;
    std::optional<AnnotationStroke> current_;
};

}  // namespace zorv
