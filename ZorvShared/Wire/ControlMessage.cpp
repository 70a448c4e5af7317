#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

namespace {
template <class... Gated>
struct GatedCases {
    static bool contains(const ControlMessage::Value& v) { return (std::holds_alternative<Gated>(v) || ...); }
};

using ObserveGated = GatedCases<
    ControlMessage::MouseMove, ControlMessage::MouseButton, ControlMessage::Scroll, ControlMessage::KeyEvent,
    ControlMessage::Clipboard, ControlMessage::ResolutionChange, ControlMessage::PrivacyCurtain,
    ControlMessage::Pencil, ControlMessage::PencilGesture, ControlMessage::FileStart, ControlMessage::FileChunk,
    ControlMessage::FileEnd, ControlMessage::QualityMode, ControlMessage::TextInput, ControlMessage::SelectDisplay,
    ControlMessage::HostAction, ControlMessage::AudioEnable, ControlMessage::NotificationsEnable,
    ControlMessage::FsList, ControlMessage::FsRead, ControlMessage::Annotation, ControlMessage::AnnotationClear>;
}  // namespace

bool ControlMessage::isDroppedInObserveMode() const { return ObserveGated::contains(value); }

}  // namespace zorv

namespace zorv::wire {

void JsonCodec<ControlMessage>::encode(const ControlMessage& v, JsonBuilder b, Encoder& e) {
    UnionCodec<ControlMessage>::encode(v, b, e);
}

ControlMessage JsonCodec<ControlMessage>::decode(JsonView j, Decoder& d) { return UnionCodec<ControlMessage>::decode(j, d); }

}  // namespace zorv::wire
