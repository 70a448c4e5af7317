#pragma once
// The page side of bench/host_speed.cpp, evaluated in the web client's page: the browser's own
// ceiling (two peer connections of the page), and the web client's download, AI fetch and folder
// listings timed as the page sees them. It wraps zorvClient's signalling and message entry points
// only to time and count, and, on the delayed path, to give the peers each other's candidates with
// 127.0.0.2 in place of 127.0.0.1 (bench/UdpDelayPath.hpp); the client's own code does the work.

namespace zorv::bench {

inline const char* const kHostSpeedPage = R"JS(
(() => {
  const c = zorvClient;
  const within = (p, ms, what) => Promise.race([p, new Promise((_, reject) =>
      setTimeout(() => reject(new Error(what + ": nothing after " + ms / 1000 + " s")), ms))]);
  // A candidate line kept on the delayed path: UDP on 127.0.0.1 only, its address made 127.0.0.2;
  // everything else (IPv6, TCP) would let the peers find each other around the path.
  const viaPath = (line) => / udp /i.test(line) && line.includes(" 127.0.0.1 ")
      ? line.replace(" 127.0.0.1 ", " 127.0.0.2 ") : null;
  const sdpViaPath = (sdp) => sdp.split("\r\n").map((l) => l.startsWith("a=candidate:") ? viaPath(l) : l)
      .filter((l) => l !== null).join("\r\n");
  const S = window.speed = { delayed: false, counted: {}, lastPieceAt: {} };

  if (!c.speedHooked) {
    c.speedHooked = true;
    const signal = c.signal.bind(c), onSignal = c.onSignal.bind(c);
    c.signal = (m) => {
      if (S.delayed && m.type === "iceCandidate") {
        const line = viaPath(m.candidate);
        if (line === null) return;
        m = { ...m, candidate: line };
      }
      if (S.delayed && m.sdp) m = { ...m, sdp: sdpViaPath(m.sdp) };
      signal(m);
    };
    c.onSignal = (m) => {
      if (S.delayed && m.type === "iceCandidate") {
        const line = viaPath(m.candidate);
        if (line === null) return Promise.resolve();
        m = { ...m, candidate: line };
      }
      if (S.delayed && m.sdp) m = { ...m, sdp: sdpViaPath(m.sdp) };
      return onSignal(m);
    };
    // Pieces of a read that is only counted (a long download whose bytes are not kept) stop here;
    // every other message goes on to the client as it came.
    const onControl = c.onControl.bind(c);
    c.onControl = (data) => {
      if (data instanceof ArrayBuffer && data.byteLength > 10) {
        const b = new Uint8Array(data);
        if (b[0] === 0x5a && b[1] === 0x4d && b[2] === 0x46 && b[3] === 0x31 && b[4] === 2) {
          const length = new DataView(data).getUint32(6);
          const r = S.counted[JSON.parse(new TextDecoder().decode(b.subarray(10, 10 + length))).requestId];
          if (r) { r.bytes += b.length - 10 - length; return; }
        }
      }
      onControl(data);
    };
    const deliver = c.deliver.bind(c);
    c.deliver = (name, payload) => {
      if (name === "zorvAIFileData" && payload && payload.requestId) S.lastPieceAt[payload.requestId] = performance.now();
      return deliver(name, payload);
    };
  }

  // The address and port the session's connection sends to, as the browser chose them.
  S.remote = async (pc) => {
    let out = "";
    const stats = await pc.getStats();
    stats.forEach((r) => {
      if (r.type === "candidate-pair" && r.nominated && r.state === "succeeded") {
        const remote = stats.get(r.remoteCandidateId);
        if (remote)
          out = remote.address + ":" + remote.port + " (" + remote.candidateType + "), round trip " +
                Math.round(1000 * (r.currentRoundTripTime || 0)) + " ms";
      }
    });
    return out;
  };
  S.sessionRemote = () => S.remote(c.session.pc);

  // The browser's own ceiling: `bytes` over a data channel between two peer connections of this
  // page, sent as a good sender would: messages of the transport's largest size (or of
  // `messageBytes`), topped up whenever the channel's buffer drains below its low-water mark.
  S.anchor = (bytes, messageBytes) => within((async () => {
    const a = new RTCPeerConnection({ iceServers: [] }), b = new RTCPeerConnection({ iceServers: [] });
    const gathered = (pc) => new Promise((r) => {
      if (pc.iceGatheringState === "complete") r();
      pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && r());
    });
    const local = (pc) => sdpViaPathOrLoopback(pc.localDescription.sdp);
    const sdpViaPathOrLoopback = (sdp) => S.delayed ? sdpViaPath(sdp) : sdp.split("\r\n")
        .filter((l) => !l.startsWith("a=candidate:") || (/ udp /i.test(l) && l.includes(" 127.0.0.1 "))).join("\r\n");
    const dc = a.createDataChannel("bulk");
    dc.binaryType = "arraybuffer";
    let got = 0, finish;
    const done = new Promise((r) => (finish = r));
    b.ondatachannel = (e) => {
      e.channel.binaryType = "arraybuffer";
      e.channel.onmessage = (m) => { got += m.data.byteLength; if (got >= bytes) finish(performance.now()); };
    };
    await a.setLocalDescription(await a.createOffer());
    await gathered(a);
    await b.setRemoteDescription({ type: "offer", sdp: local(a) });
    await b.setLocalDescription(await b.createAnswer());
    await gathered(b);
    await a.setRemoteDescription({ type: "answer", sdp: local(b) });
    await new Promise((r) => (dc.readyState === "open" ? r() : (dc.onopen = r)));
    const max = a.sctp && a.sctp.maxMessageSize;
    const size = messageBytes || (max && isFinite(max) ? Math.min(max, 1 << 20) : 65536);
    const chunk = new Uint8Array(size);
    dc.bufferedAmountLowThreshold = 4 << 20;
    const high = 8 << 20;
    const t0 = performance.now();
    for (let sent = 0; sent < bytes;) {
      if (dc.bufferedAmount > high) { await new Promise((r) => (dc.onbufferedamountlow = r)); continue; }
      const n = Math.min(size, bytes - sent);
      dc.send(n === size ? chunk : chunk.subarray(0, n));
      sent += n;
    }
    const t1 = await done;
    const remote = await S.remote(a);
    a.close(); b.close();
    return { mbps: bytes / (t1 - t0) / 1000, seconds: (t1 - t0) / 1000, messageBytes: size, remote };
  })(), 300000, "the browser's own channel");

  // One download through the client's file read, its bytes kept as the client keeps them; the
  // SHA-256 of what arrived is taken after the clock stops.
  S.download = async (path) => {
    const t0 = performance.now();
    const r = await c.fsReadBytes(path);
    const seconds = (performance.now() - t0) / 1000;
    return { mbps: r.bytes.length / seconds / 1e6, seconds, length: r.bytes.length, error: r.end.error || "",
             sha256: await c.sha256Hex(r.bytes) };
  };

  // One fetch through the AI tunnel as the client makes it (its pieces decoded and hashed at the
  // end): to its last piece, and to its answer.
  S.fetch = async (path) => {
    const t0 = performance.now(), before = new Set(Object.keys(S.lastPieceAt));
    const r = await c.aiFetchFile(path);
    const t1 = performance.now();
    const id = Object.keys(S.lastPieceAt).find((k) => !before.has(k));
    const last = id ? S.lastPieceAt[id] : t1;
    return { mbps: (r.length || 0) / (last - t0) / 1000, seconds: (last - t0) / 1000,
             mbpsWithDecode: (r.length || 0) / (t1 - t0) / 1000, length: r.length || 0, pieces: r.pieces || 0,
             error: r.error || "", sha256: r.sha256 || "" };
  };

  // A long download whose pieces are counted and dropped, and meanwhile a folder listing every
  // `gapMs` after the last one answered: each listing's round trip, and the download's bytes that
  // arrived while it was on its way (what it waited behind).
  S.listingsDuring = (path, gapMs, listPath) => within((async () => {
    const requestId = crypto.randomUUID();
    S.counted[requestId] = { bytes: 0 };
    let over = false;
    const t0 = performance.now();
    const read = c.request({ fsRead: { _0: { requestId, path } } },
                           (n, p) => n === "fsReadEnd" && p.requestId === requestId, 900000)
      .then((a) => a.payload, (e) => ({ error: String(e) })).finally(() => { over = true; });
    const rtts = [], ahead = [];
    await new Promise((r) => setTimeout(r, 200));
    while (!over) {
      const t = performance.now(), before = S.counted[requestId].bytes;
      const listing = await c.fsList(listPath);
      if (over) break;  // the answer may have waited behind the end
      rtts.push(performance.now() - t);
      ahead.push(S.counted[requestId].bytes - before);
      if (listing.error) return { error: "listing: " + listing.error };
      await new Promise((r) => setTimeout(r, gapMs));
    }
    const end = await read;
    const seconds = (performance.now() - t0) / 1000;
    const bytes = S.counted[requestId].bytes;
    delete S.counted[requestId];
    return { rtts, ahead, bytes, seconds, mbps: bytes / seconds / 1e6, error: end.error || "" };
  })(), 900000, "the long download");
  return true;
})())JS";

}  // namespace zorv::bench
