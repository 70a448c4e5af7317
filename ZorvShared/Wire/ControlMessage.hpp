#pragma once
// ControlMessage: the one message type of a session's data channel, a union of 61 cases that each
// carry one payload record. On the wire a message is an object with exactly one key, the case
// name, whose object holds the payload under "_0":
//
//   {"scroll":{"_0":{"dx":0,"dy":-3}}}      {"requestKeyframe":{"_0":{}}}
//
// Keys that name no case are ignored on reading; none or several case keys fail with a type
// mismatch "Invalid number of keys found, expected one.". Two messages are equal when they are the
// same case with equal payloads (a NaN never equals anything).
//
// Build a message from its payload (ControlMessage m = ControlMessage::Ping{1, 2};), read it with
// m.as<ControlMessage::Ping>() or std::visit on m.value. Values are immutable once built and may
// be shared between threads. Text in and out goes through ControlWireCodec (or wire::encodeJson /
// wire::decodeJson<ControlMessage>).

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ZorvShared/Wire/ControlAIProviderMessages.hpp"
#include "ZorvShared/Wire/ControlAITunnelMessages.hpp"
#include "ZorvShared/Wire/ControlDisplayMessages.hpp"
#include "ZorvShared/Wire/ControlFileMessages.hpp"
#include "ZorvShared/Wire/ControlFileSystemMessages.hpp"
#include "ZorvShared/Wire/ControlInputMessages.hpp"
#include "ZorvShared/Wire/ControlSessionMessages.hpp"
#include "ZorvShared/Wire/Union.hpp"

namespace zorv {

struct ControlMessage {
    using MouseMove = control::MouseMove;
    using MouseButton = control::MouseButton;
    using Scroll = control::Scroll;
    using KeyEvent = control::KeyEvent;
    using Clipboard = control::Clipboard;
    using Ping = control::Ping;
    using ResolutionChange = control::ResolutionChange;
    using PrivacyCurtain = control::PrivacyCurtain;
    using CursorHint = control::CursorHint;
    using CursorShape = control::CursorShape;
    using Pencil = control::Pencil;
    using PencilGesture = control::PencilGesture;
    using FileStart = control::FileStart;
    using FileChunk = control::FileChunk;
    using FileEnd = control::FileEnd;
    using FileReceived = control::FileReceived;
    using TransferCapabilities = control::TransferCapabilities;
    using SessionCapabilities = control::SessionCapabilities;
    using SessionModeState = control::SessionModeState;
    using SessionModeRequest = control::SessionModeRequest;
    using SessionModeResult = control::SessionModeResult;
    using QualityMode = control::QualityMode;
    using TextInput = control::TextInput;
    using HostDisplays = control::HostDisplays;
    using SelectDisplay = control::SelectDisplay;
    using HostAction = control::HostAction;
    using HostActionResult = control::HostActionResult;
    using AudioEnable = control::AudioEnable;
    using AudioFrame = control::AudioFrame;
    using NotificationsEnable = control::NotificationsEnable;
    using HostNotification = control::HostNotification;
    using FsList = control::FsList;
    using FsListResponse = control::FsListResponse;
    using FsRead = control::FsRead;
    using FsReadChunk = control::FsReadChunk;
    using FsReadEnd = control::FsReadEnd;
    using FileRelayRequest = control::FileRelayRequest;
    using FileRelayReady = control::FileRelayReady;
    using Annotation = control::Annotation;
    using AnnotationClear = control::AnnotationClear;
    using RequestKeyframe = control::RequestKeyframe;
    using CurtainMode = control::CurtainMode;
    using ZorvAIProviderInfoRequest = control::ZorvAIProviderInfoRequest;
    using ZorvAIProviderInfo = control::ZorvAIProviderInfo;
    using ZorvAISelectProvider = control::ZorvAISelectProvider;
    using ZorvAIHttpRequest = control::ZorvAIHttpRequest;
    using ZorvAIHttpCancel = control::ZorvAIHttpCancel;
    using ZorvAIHttpResponseHead = control::ZorvAIHttpResponseHead;
    using ZorvAIHttpResponseChunk = control::ZorvAIHttpResponseChunk;
    using ZorvAIHttpResponseEnd = control::ZorvAIHttpResponseEnd;
    using ZorvAIHttpError = control::ZorvAIHttpError;
    using ZorvAIWsOpen = control::ZorvAIWsOpen;
    using ZorvAIWsOpened = control::ZorvAIWsOpened;
    using ZorvAIWsFrame = control::ZorvAIWsFrame;
    using ZorvAIWsClose = control::ZorvAIWsClose;
    using ZorvAIWsError = control::ZorvAIWsError;
    using ZorvAIFetchFile = control::ZorvAIFetchFile;
    using ZorvAIFileData = control::ZorvAIFileData;
    using ZorvAIStageFile = control::ZorvAIStageFile;
    using ZorvAIStagedFile = control::ZorvAIStagedFile;
    using ZorvAILaunchDashboard = control::ZorvAILaunchDashboard;

    using SessionMode = control::SessionMode;
    using ControlPolicy = control::ControlPolicy;
    using ScreenshotPolicy = control::ScreenshotPolicy;
    using DisconnectAction = control::DisconnectAction;
    using SessionModeCapabilities = control::SessionModeCapabilities;
    using ScreenshotCapability = control::ScreenshotCapability;

    // In case order: the index of an alternative is the case's position in the table below.
    using Value = std::variant<
        MouseMove,
        MouseButton,
        Scroll,
        KeyEvent,
        Clipboard,
        Ping,
        ResolutionChange,
        PrivacyCurtain,
        CursorHint,
        CursorShape,
        Pencil,
        PencilGesture,
        FileStart,
        FileChunk,
        FileEnd,
        FileReceived,
        TransferCapabilities,
        SessionCapabilities,
        SessionModeState,
        SessionModeRequest,
        SessionModeResult,
        QualityMode,
        TextInput,
        HostDisplays,
        SelectDisplay,
        HostAction,
        HostActionResult,
        AudioEnable,
        AudioFrame,
        NotificationsEnable,
        HostNotification,
        FsList,
        FsListResponse,
        FsRead,
        FsReadChunk,
        FsReadEnd,
        FileRelayRequest,
        FileRelayReady,
        Annotation,
        AnnotationClear,
        RequestKeyframe,
        CurtainMode,
        ZorvAIProviderInfoRequest,
        ZorvAIProviderInfo,
        ZorvAISelectProvider,
        ZorvAIHttpRequest,
        ZorvAIHttpCancel,
        ZorvAIHttpResponseHead,
        ZorvAIHttpResponseChunk,
        ZorvAIHttpResponseEnd,
        ZorvAIHttpError,
        ZorvAIWsOpen,
        ZorvAIWsOpened,
        ZorvAIWsFrame,
        ZorvAIWsClose,
        ZorvAIWsError,
        ZorvAIFetchFile,
        ZorvAIFileData,
        ZorvAIStageFile,
        ZorvAIStagedFile,
        ZorvAILaunchDashboard>;

    Value value;

    ControlMessage() = default;
    // One constructor per case: the case is the payload's type (every case has its own).
    template <class P>
        requires(!std::is_same_v<std::remove_cvref_t<P>, ControlMessage> && std::is_constructible_v<Value, P &&>)
    ControlMessage(P&& payload) : value(std::forward<P>(payload)) {}  // NOLINT(google-explicit-constructor)

    template <class P>
    bool is() const { return std::holds_alternative<P>(value); }
    template <class P>
    const P* as() const { return std::get_if<P>(&value); }
    // The case key, e.g. "mouseMove".
    std::string_view caseName() const;

    // True for the client requests that a screen session in observe mode drops unread: input,
    // clipboard, display and quality changes, host actions, service toggles, uploads and file-system
    // reads. Mode requests and file relays are always handled, so a watching client can ask for
    // control back.
    bool isDroppedInObserveMode() const;
};

}  // namespace zorv

namespace zorv::wire {
// The coding of all 61 cases is compiled once, in ControlMessage.cpp: this specialisation takes
// precedence over the generic union coding, so decodeJson<ControlMessage> and encodeJson of a
// ControlMessage stay cheap to compile wherever they are used.
template <>
struct JsonCodec<ControlMessage> {
    static void encode(const ControlMessage& v, JsonBuilder b, Encoder& e);
    static ControlMessage decode(JsonView j, Decoder& d);
};
}  // namespace zorv::wire

namespace zorv {

ZORV_UNION(ControlMessage, ::zorv::wire::UnionForm::singleKey, "", "",
          "mouseMove", "mouseButton", "scroll", "keyEvent", "clipboard", "ping", "resolutionChange",
          "privacyCurtain", "cursorHint", "cursorShape", "pencil", "pencilGesture", "fileStart", "fileChunk",
          "fileEnd", "fileReceived", "transferCapabilities", "sessionCapabilities", "sessionModeState",
          "sessionModeRequest", "sessionModeResult", "qualityMode", "textInput", "hostDisplays",
          "selectDisplay", "hostAction", "hostActionResult", "audioEnable", "audioFrame",
          "notificationsEnable", "hostNotification", "fsList", "fsListResponse", "fsRead", "fsReadChunk",
          "fsReadEnd", "fileRelayRequest", "fileRelayReady", "annotation", "annotationClear",
          "requestKeyframe", "curtainMode", "zorvAIProviderInfoRequest", "zorvAIProviderInfo",
          "zorvAISelectProvider", "zorvAIHttpRequest", "zorvAIHttpCancel", "zorvAIHttpResponseHead",
          "zorvAIHttpResponseChunk", "zorvAIHttpResponseEnd", "zorvAIHttpError", "zorvAIWsOpen",
          "zorvAIWsOpened", "zorvAIWsFrame", "zorvAIWsClose", "zorvAIWsError", "zorvAIFetchFile",
          "zorvAIFileData", "zorvAIStageFile", "zorvAIStagedFile", "zorvAILaunchDashboard")

inline std::string_view ControlMessage::caseName() const { return ::zorv::wire::caseName(*this); }

}  // namespace zorv
