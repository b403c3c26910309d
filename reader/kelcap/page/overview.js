// overview.js - draws the capture overview from window.KELCAP (data.js), with no library.
"use strict";
(function () {
  const data = window.KELCAP;
  const SVG = "http://www.w3.org/2000/svg";
  const W = 1000;  // every plot shares this width in its viewBox, so frames line up
  const frames = data.frames;
  const first = frames.length ? frames[0].frame : 0;
  const last = frames.length ? frames[frames.length - 1].frame : 0;
  const span = Math.max(last - first + 1, 1);
  const x = (frame) => ((frame - first + 0.5) * W) / span;

  function el(tag, attrs, parent) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }
  function html(tag, attrs, parent, text) {
    const e = document.createElement(tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }
  const ms = (us) => (us / 1000).toFixed(2) + " ms";

  // The viewer loads a profile by URL over http, and through a script file from file://.
  function viewerLink(stem, title) {
    const base = "speedscope/index.html#";
    if (location.protocol === "file:") {
      const dir = decodeURIComponent(location.pathname.replace(/[^/]*$/, ""));
      return base + "localProfilePath=" + encodeURIComponent((dir + "profiles/" + stem + ".js").replace(/^\//, "")) +
        "&title=" + encodeURIComponent(title);
    }
    const url = new URL("profiles/" + stem + ".json", location.href).href;
    return base + "profileURL=" + encodeURIComponent(url) + "&title=" + encodeURIComponent(title);
  }
  window.kelcapViewerLink = viewerLink;
  const openFrame = (frame) => window.open(viewerLink("frames/frame-" + frame + ".speedscope", "frame " + frame), "_blank");

  const tip = document.getElementById("tooltip");
  function hover(node, text) {
    node.addEventListener("mousemove", (ev) => {
      tip.hidden = false;
      tip.textContent = text();
      tip.style.left = ev.clientX + 12 + "px";
      tip.style.top = ev.clientY + 12 + "px";
    });
    node.addEventListener("mouseleave", () => { tip.hidden = true; });
  }

  function header() {
    document.getElementById("capture-name").textContent = data.capture;
    const slow = frames.filter((f) => f.slow).length;
    document.getElementById("summary").textContent = frames.length
      ? frames.length + " frames (#" + first + " to #" + last + "), median recorded time " + ms(data.medianUs) +
        ", " + slow + " slow frame" + (slow === 1 ? "" : "s") + ", " + data.lanes.length + " custom values"
      : "no CPU frames in this capture";
    const nav = document.getElementById("links");
    html("a", { href: viewerLink("capture.speedscope", data.capture), target: "_blank", id: "open-all" }, nav,
      "All frames in the flame-graph viewer");
    html("a", { href: "profiles/capture.trace.json", download: "" }, nav, "Trace events (JSON)");
    html("a", { href: "profiles/capture.pb.gz", download: "" }, nav, "pprof profile");
    html("a", { href: "profiles/capture.folded", download: "" }, nav, "Folded stacks");
  }

  function frameBars() {
    const H = 160;
    const plot = document.getElementById("frames");
    const label = document.getElementById("frames-label");
    if (!frames.length) {
      html("p", { class: "empty" }, plot, "no frames");
      return;
    }
    // Real frame intervals from the time file (milliseconds between frame ends), as a line.
    const real = [];
    for (let i = 1; i < frames.length; i++)
      if (frames[i].ms !== null && frames[i - 1].ms !== null) real.push([frames[i].frame, (frames[i].ms - frames[i - 1].ms) * 1000]);
    const top = Math.max(...frames.map((f) => f.us), ...real.map((r) => r[1]), 1);
    html("b", {}, label, "frame time");
    html("span", {}, label, "bars: recorded, max " + ms(Math.max(...frames.map((f) => f.us))));
    if (real.length) html("span", { class: "real-note" }, label, "line: real interval");
    const svg = el("svg", { viewBox: "0 0 " + W + " " + H, preserveAspectRatio: "none", height: H, id: "frame-bars" }, plot);
    const bw = Math.max(W / span, 0.5);
    for (const f of frames) {
      const h = Math.max((f.us / top) * (H - 4), 1);
      const r = el("rect", { class: "frame" + (f.slow ? " slow" : ""), x: x(f.frame) - bw / 2, y: H - h,
        width: Math.max(bw * 0.85, 0.4), height: h, "data-frame": f.frame }, svg);
      hover(r, () => "frame " + f.frame + ": " + ms(f.us) + (f.ms !== null ? " at " + (f.ms / 1000).toFixed(3) + " s" : "") +
        (f.slow ? " (slow)" : ""));
      r.addEventListener("click", () => openFrame(f.frame));
    }
    const my = H - (data.medianUs / top) * (H - 4);
    el("line", { class: "median", x1: 0, x2: W, y1: my, y2: my }, svg);
    if (real.length)
      el("polyline", { class: "real", points: real.map(([f, us]) => x(f).toFixed(1) + "," + (H - (us / top) * (H - 4)).toFixed(1)).join(" "),
        "vector-effect": "non-scaling-stroke" }, svg);
  }

  function screenshots() {
    const strip = document.getElementById("screenshots");
    if (!data.screenshots.length) return;
    strip.classList.add("has");
    for (const s of data.screenshots) {
      const img = html("img", { src: s.file, class: "thumb", alt: "screenshot at frame " + s.frame }, strip);
      img.style.left = (s.frame !== null ? (x(s.frame) / W) * 100 : 0) + "%";
      hover(img, () => "screenshot " + s.file.replace(/^.*\//, "") + " at frame " + s.frame + " (" + s.width + "x" + s.height + ")");
      if (s.frame !== null) img.addEventListener("click", () => openFrame(s.frame));
    }
  }

  // One lane: a label and a line plot of [frame, value] (or [frame, [a, b, c]]) points.
  function lane(parent, cls, title, note, series, kind) {
    const H = 46;
    const row = html("div", { class: "lane-row lane " + cls, "data-name": title }, parent);
    const label = html("div", { class: "lane-label" }, row);
    html("b", {}, label, title);
    html("span", {}, label, note);
    const plot = html("div", { class: "lane-plot" }, row);
    const svg = el("svg", { viewBox: "0 0 " + W + " " + H, preserveAspectRatio: "none", height: H }, plot);
    const values = series.flatMap((s) => s.points.map((p) => p[1]));
    if (!values.length) return row;
    // Markers count from zero; other lanes span their own range.
    let lo = kind === "marker" ? Math.min(...values, 0) : Math.min(...values), hi = Math.max(...values);
    if (hi === lo) { hi += 1; lo -= 1; }
    const y = (v) => H - 3 - ((v - lo) / (hi - lo)) * (H - 6);
    series.forEach((s, i) => {
      if (kind === "marker") {
        for (const [f, v] of s.points) el("rect", { class: "mark", x: x(f) - 1, y: y(v), width: 2, height: H - 3 - y(v) + 1 }, svg);
      } else if (kind === "bool") {
        for (const [f, v] of s.points) if (v) el("rect", { class: "bool", x: x(f) - W / span / 2, y: 8, width: W / span, height: H - 16 }, svg);
      } else {
        el("polyline", { class: "c" + i, points: s.points.map(([f, v]) => x(f).toFixed(1) + "," + y(v).toFixed(1)).join(" "),
          "vector-effect": "non-scaling-stroke" }, svg);
        // Sparse series (the figures of every 30th frame) also get a mark per point.
        if (s.points.length <= 40)
          for (const [f, v] of s.points) el("rect", { class: "c" + i, x: x(f) - 2, y: y(v) - 2.5, width: 4, height: 5 }, svg);
      }
    });
    hover(svg, () => series.map((s) => (s.name ? s.name + ": " : "") + "min " + fmt(Math.min(...s.points.map((p) => p[1]))) +
      ", max " + fmt(Math.max(...s.points.map((p) => p[1])))).join("; "));
    return row;
  }
  const fmt = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(3));

  function valueLanes() {
    const box = document.getElementById("value-lanes");
    if (!data.lanes.length) html("p", { class: "empty" }, box, "no custom values");
    for (const l of data.lanes) {
      const kind = l.category === "Marker" ? "marker" : l.category === "Bool" ? "bool" : "line";
      let series = [{ name: "", points: l.points }];
      if (l.category === "Vector")
        series = ["x", "y", "z"].map((c, i) => ({ name: c, points: l.points.map(([f, v]) => [f, Array.isArray(v) ? v[i] : 0]) }));
      const lastValue = l.points.length ? l.points[l.points.length - 1][1] : null;
      const note = l.category + " \u00b7 " + l.points.length + " frames" +
        (lastValue !== null && !Array.isArray(lastValue) ? " \u00b7 last " + fmt(lastValue) : "");
      lane(box, "value-lane", l.name, note, series, kind);
    }
  }

  function figureLanes() {
    const box = document.getElementById("figure-lanes");
    const any = data.fps.length || data.heap.length || data.workingSet.length;
    if (!any) html("p", { class: "empty" }, box, "no frame rate or memory lines");
    if (data.fps.length) lane(box, "figure-lane", "FPS", "every 30 frames", [{ name: "fps", points: data.fps }], "line");
    if (data.heap.length)
      lane(box, "figure-lane", "Mono heap", "KB used / total",
        [{ name: "used", points: data.heap.map((h) => [h[0], h[1]]) }, { name: "total", points: data.heap.map((h) => [h[0], h[2]]) }], "line");
    if (data.workingSet.length)
      lane(box, "figure-lane", "Working set", "KB, memory samples", [{ name: "working set", points: data.workingSet }], "line");
  }

  function lua() {
    const box = document.getElementById("lua");
    if (!data.lua.length) html("p", { class: "empty" }, box, "no Lua object dump");
    for (const d of data.lua) {
      html("h3", {}, box, d.name + " after frame " + d.frame);
      const row = html("div", { class: "lua-dump" }, box);
      const kinds = html("table", { class: "lua-kinds" }, row);
      html("tr", {}, kinds).innerHTML = "<th>kind</th><th>objects reached</th>";
      for (const k in d.kinds) {
        const tr = html("tr", {}, kinds);
        html("td", {}, tr, k);
        html("td", { class: "n" }, tr, String(d.kinds[k]));
      }
      if (d.links.length) {
        const links = html("table", { class: "lua-links" }, row);
        html("tr", {}, links).innerHTML = "<th>reference name</th><th colspan=2>count</th>";
        const top = d.links[0][1] || 1;
        for (const [name, n] of d.links) {
          const tr = html("tr", {}, links);
          html("td", {}, tr, name);
          html("td", { class: "n" }, tr, String(n));
          html("span", { class: "bar" }, html("td", {}, tr)).style.width = Math.max((n / top) * 200, 1) + "px";
        }
      }
    }
  }

  function events() {
    const box = document.getElementById("events");
    const ids = Object.keys(data.events);
    if (!ids.length) html("p", { class: "empty" }, box, "no time-log events");
    const t = html("table", {}, box);
    for (const id of ids) {
      const tr = html("tr", {}, t);
      html("td", {}, tr, "event " + id);
      html("td", { class: "n" }, tr, data.events[id].length + "x");
      html("td", {}, tr, data.events[id].slice(0, 12).join(", ") + (data.events[id].length > 12 ? " \u2026" : "") + " ms");
    }
  }

  header();
  frameBars();
  screenshots();
  valueLanes();
  figureLanes();
  lua();
  events();
  document.body.setAttribute("data-ready", "1");
})();
