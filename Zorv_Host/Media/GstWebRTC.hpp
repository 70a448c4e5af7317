#pragma once
// The WebRTC interface on GStreamer's webrtcbin. One pipeline per peer connection: webrtcbin as the
// answering side, and for the client's video m-line a branch
//   appsrc (NV12) ! videoconvert ! H.264 encoder ! rtph264pay ! webrtcbin.sink_<m-line>
// whose encoding half (up to the encoder) is built when the publisher is made (prepareVideo),
// before any offer, so the encoder opens on the first frame while the client is still on its
// way; its output is held back until the video track is attached to that transceiver, which adds
// the payloader and links it, before the answer is created. An answer without that section lets
// the encoder go. From then until the connection is up (webrtcbin sends nothing before DTLS), the
// branch's first key frame waits at its output and leaves the moment the connection is up.
//
// Where webrtcbin (1.22) differs from what a WebRTC stack usually offers, and what is done instead:
// - adding a remote candidate has no completion: it succeeds once handed over;
// - no per-sender degradation preference: it is kept in the sender's parameters and reported,
//   not enforced (the encoder keeps the resolution it is fed);
// - no sender encodings: the maximum bitrate goes straight to the encoder's bitrate property;
// - track ids are not signalled as given: the answer names the track after webrtcbin's transceiver
//   object ("webrtctransceiverN"), which cannot be renamed; the ids live on our track objects;
// - an audio track without a source adds nothing to the answer's audio section;
// - gathering runs once per session (no continual gathering), and there is no "presume writable
//   when fully relayed" switch; rtcp-mux is always on;
// - a broken encoder is replaced only when it cannot be made at all (the selector's
//   encoderForBrokenEncoder at build time), not when it fails in the middle of a session.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Zorv_Host/Media/WebRTCInterface.hpp"

typedef struct _GstElement GstElement;

namespace zorv {

std::shared_ptr<rtc::PeerConnectionFactory> makeGstPeerConnectionFactory(
    std::shared_ptr<rtc::VideoEncoderFactory> encoderFactory);

// webrtcbin's forms of the ICE servers: one "stun://host:port" and "turn(s)://user:pass@host:port?
// transport=..." URIs with the credentials percent-encoded. Only the first STUN URL is used
// (webrtcbin takes one); URLs of other schemes are skipped.
struct GstIceServers {
    std::optional<std::string> stunServer;
    std::vector<std::string> turnServers;
};
GstIceServers toGstIceServers(const std::vector<rtc::IceServer>& servers);

// Restricts a webrtcbin's ICE gathering to the given local address ("127.0.0.1"). libnice leaves
// loopback out of gathering on its own. False when the ICE agent cannot be reached.
bool addLocalIceAddress(GstElement* webrtcbin, const std::string& address);

// Makes a webrtcbin's ICE keepalives requests that the peer must answer, so that a peer that is gone
// turns the ICE connection to failed. False when the ICE agent cannot be reached.
bool requireAnsweredKeepalives(GstElement* webrtcbin);

// How long ago the last datagram came in on the path ICE chose for a webrtcbin (any datagram: media,
// its reports, data, connectivity checks and their answers); the first call on a path starts the
// kernel's stamping of its arrivals. Nothing when no path is chosen or the chosen one is relayed or
// TCP, whose arrivals are not watched.
std::optional<std::chrono::milliseconds> sinceLastDatagram(GstElement* webrtcbin);

// Peer connection pipelines not yet freed. A closed connection's pipeline goes once the last of
// GStreamer's own threads lets go of it; one that stays shows a leak (each keeps two threads and
// its sockets).
std::size_t liveWebRTCPipelines();

// Process-wide GStreamer initialisation (idempotent) and the one-time DTLS certificate generation,
// done up front so the first session does not pay for it. warmUpWebRTC does its work once per
// process; a later call returns when that work is done. finishWebRTCWarmUp waits for a warm-up
// that was started (on another thread) and does nothing otherwise: a process must not exit, and
// tear down the TLS library, under a running warm-up.
void initializeGStreamer();
void warmUpWebRTC();
void finishWebRTCWarmUp();

}  // namespace zorv
