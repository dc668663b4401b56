/*
 * vrxWebSocketsEventSource.js - Server-Sent Events fallback of vrxWebSockets.js.
 *
 * A VrxEventSourceSocket looks like a WebSocket. It receives with a Server-Sent
 * Events stream from the same URL (http in place of ws): the server's first data
 * line is the connection's id, and every later data line is a message. It sends
 * each message as the body of a POST to /vrx/xhr/<id>; a post the server refuses
 * is reported as an error. Where the browser has no
 * EventSource, the stream is read with XMLHttpRequest as it arrives.
 */
(function (global) {
  "use strict";

  var CONNECTING = 0, OPEN = 1, CLOSED = 3;

  function httpURL(url) {
    return String(url).replace(/^ws(s?):\/\//i, "http$1://");
  }

  function origin(url) {
    var m = /^(https?:\/\/[^\/?#]+)/i.exec(url);
    return m ? m[1] : "";
  }

  // Minimal stream reader for browsers without EventSource: collects "data:" lines
  // into events, ends an event at an empty line.
  function XHRStream(url) {
    var self = this, seen = 0, data = [], buffer = "";
    this.onopen = this.onmessage = this.onerror = null;
    this._xhr = new XMLHttpRequest();
    this._xhr.open("GET", url, true);
    this._xhr.setRequestHeader("Accept", "text/event-stream");
    this._xhr.onreadystatechange = function () {
      var xhr = self._xhr;
      if (xhr.readyState === 2 && self.onopen) self.onopen();
      if (xhr.readyState >= 3) {
        buffer += xhr.responseText.substring(seen);
        seen = xhr.responseText.length;
        var lines = buffer.split(/\r\n|\r|\n/);
        buffer = lines.pop();
        for (var i = 0; i < lines.length; i++) {
          var line = lines[i];
          if (line === "") {
            if (data.length && self.onmessage) self.onmessage({ data: data.join("\n") });
            data = [];
          } else if (line.indexOf("data:") === 0) {
            data.push(line.substring(5).replace(/^ /, ""));
          }
        }
      }
      if (xhr.readyState === 4 && self.onerror) self.onerror({ message: "Stream ended" });
    };
    this._xhr.send();
  }
  XHRStream.prototype.close = function () { this._xhr.abort(); };

  function VrxEventSourceSocket(url) {
    this.url = httpURL(url);
    this.readyState = CONNECTING;
    this.id = "";
    this.onopen = null;
    this.onmessage = null;
    this.onerror = null;
    this.onclose = null;
    var self = this;
    this._source = typeof global.EventSource === "function" ? new global.EventSource(this.url)
                                                            : new XHRStream(this.url);
    this._source.onmessage = function (ev) { self._receive(ev.data); };
    this._source.onerror = function () {
      if (self.readyState === CLOSED) return;
      self._fire("onerror", { message: "Event stream error" });
      // A reconnected stream would be a new connection with a new id, so the socket
      // ends here and leaves reconnecting to its owner.
      self._end(1006, "");
    };
  }

  VrxEventSourceSocket.prototype._fire = function (name, arg) {
    if (typeof this[name] === "function") this[name](arg);
  };

  VrxEventSourceSocket.prototype._receive = function (data) {
    if (this.readyState === CLOSED) return;
    if (!this.id) {
      this.id = data;
      this.readyState = OPEN;
      this._fire("onopen", {});
      return;
    }
    if (data === this.id) return;  // the server repeats the id once
    this._fire("onmessage", { data: data });
  };

  VrxEventSourceSocket.prototype.send = function (data) {
    if (this.readyState !== OPEN) throw new Error("Connection is not open");
    var xhr = new XMLHttpRequest();
    var self = this;
    xhr.open("POST", origin(this.url) + "/vrx/xhr/" + encodeURIComponent(this.id), true);
    xhr.setRequestHeader("Content-Type", "text/plain; charset=utf-8");
    xhr.onerror = function () { self._fire("onerror", { message: "Send failed" }); };
    // The server answers a post it did not take (401, 403, 404, 413) without a
    // network error: the message was lost, and the page must hear of it.
    xhr.onload = function () {
      if (xhr.status < 200 || xhr.status > 299) self._fire("onerror", { message: "Send refused: " + xhr.status });
    };
    xhr.send(data);
  };

  VrxEventSourceSocket.prototype._end = function (code, reason) {
    if (this.readyState === CLOSED) return;
    this.readyState = CLOSED;
    this._source.close();
    this._fire("onclose", { code: code, reason: reason });
  };

  VrxEventSourceSocket.prototype.close = function (code, reason) {
    this._end(code || 1000, reason || "");
  };

  global.VrxEventSourceSocket = VrxEventSourceSocket;
})(typeof window !== "undefined" ? window : this);
