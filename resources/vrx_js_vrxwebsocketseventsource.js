/*
 * vrxWebSocketsEventSource.js - Server-Sent Events fallback of vrxWebSockets.js.
 *
 * A VrxEventSourceSocket looks like a WebSocket. It receives with a Server-Sent
 * Events stream from the same URL (http in place of ws). The stream opens with the
 * connection's id (twice) and then a "vrx-post-token" event: the credential of this
 * page's posts, which only this page reads. Every later message event is a message.
 * It sends each message as the body of a POST to /vrx/xhr/<id> with the token in its
 * Authorization field ("VrxPost <token>"; never in the URL). Posts go one at a
 * time, each after the answer to the one before, so that the server raises them in
 * the order they were sent, as a WebSocket keeps its messages; a post the server
 * refuses (or that fails) is reported as an error and the next one goes. Where the
 * browser has no EventSource, the stream is read with XMLHttpRequest as it arrives.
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

  var TOKEN_EVENT = "vrx-post-token";

  // Minimal stream reader for browsers without EventSource, as EventSource reads a
  // stream: "event:" names the event, "data:" lines make its text, an empty line ends
  // it. Message events (no name, or "message") go to onmessage; an event of another
  // name (the server's pings, the post token) only to the listeners of that name.
  // A line ends at CR LF, LF or a CR alone (a CR ends its line at once; a LF right
  // after it, even in the next piece, belongs to it). An answer other than 200 with
  // the media type text/event-stream (an error page, a login page) is no stream: it
  // fails without an event of it dispatched.
  function XHRStream(url) {
    var self = this, seen = 0, data = [], type = "", buffer = "", afterCR = false, state = 0;
    this.onopen = this.onmessage = this.onerror = null;
    this._listeners = {};
    this._xhr = new XMLHttpRequest();
    this._xhr.open("GET", url, true);
    this._xhr.setRequestHeader("Accept", "text/event-stream");
    function isEventStream(xhr) {
      var type = String(xhr.getResponseHeader("Content-Type") || "").split(";")[0];
      return xhr.status === 200 && type.replace(/^\s+|\s+$/g, "").toLowerCase() === "text/event-stream";
    }
    this._xhr.onreadystatechange = function () {
      var xhr = self._xhr;
      if (state === 2 || xhr.readyState < 2) return;
      if (state === 0) {
        if (!isEventStream(xhr)) {
          state = 2;
          xhr.abort();
          if (self.onerror) self.onerror({ message: "Not an event stream" });
          return;
        }
        state = 1;
        if (self.onopen) self.onopen();
      }
      if (xhr.readyState >= 3) {
        var text = xhr.responseText.substring(seen);
        seen = xhr.responseText.length;
        if (text && afterCR && text.charAt(0) === "\n") text = text.substring(1);
        if (text) afterCR = false;
        buffer += text;
        if (buffer.charAt(buffer.length - 1) === "\r") afterCR = true;
        var lines = buffer.split(/\r\n|\r|\n/);
        buffer = lines.pop();
        for (var i = 0; i < lines.length; i++) {
          var line = lines[i];
          if (line === "") {
            if (data.length) self._dispatch(type || "message", data.join("\n"));
            data = [];
            type = "";
            continue;
          }
          var colon = line.indexOf(":");
          if (colon === 0) continue;  // a comment
          var field = colon < 0 ? line : line.substring(0, colon);
          var value = colon < 0 ? "" : line.substring(colon + 1).replace(/^ /, "");
          if (field === "data") data.push(value);
          else if (field === "event") type = value;
        }
      }
      if (xhr.readyState === 4 && self.onerror) self.onerror({ message: "Stream ended" });
    };
    this._xhr.send();
  }
  XHRStream.prototype.addEventListener = function (type, handler) {
    (this._listeners[type] = this._listeners[type] || []).push(handler);
  };
  XHRStream.prototype._dispatch = function (type, data) {
    var ev = { type: type, data: data };
    if (type === "message" && this.onmessage) this.onmessage(ev);
    var list = (this._listeners[type] || []).slice();
    for (var i = 0; i < list.length; i++) list[i](ev);
  };
  XHRStream.prototype.close = function () { this._xhr.abort(); };

  function VrxEventSourceSocket(url) {
    this.url = httpURL(url);
    this.readyState = CONNECTING;
    this.id = "";
    this._token = "";
    this._queue = [];      // messages waiting for their post
    this._posting = false;  // one post is under way
    this.onopen = null;
    this.onmessage = null;
    this.onerror = null;
    this.onclose = null;
    var self = this;
    this._source = typeof global.EventSource === "function" ? new global.EventSource(this.url)
                                                            : new XHRStream(this.url);
    this._source.onmessage = function (ev) { self._receive(ev.data); };
    this._source.addEventListener(TOKEN_EVENT, function (ev) { self._receiveToken(ev.data); });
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
      return;
    }
    // The server repeats the id once in the stream's opening, before the socket is
    // open; after that a message is the page's whatever its text.
    if (this.readyState === CONNECTING && data === this.id) return;
    this._fire("onmessage", { data: data });
  };

  // The last event of the stream's opening: the socket is open once it can post.
  VrxEventSourceSocket.prototype._receiveToken = function (token) {
    if (this.readyState !== CONNECTING || !this.id || this._token) return;
    this._token = token;
    this.readyState = OPEN;
    this._fire("onopen", {});
  };

  VrxEventSourceSocket.prototype.send = function (data) {
    if (this.readyState !== OPEN) throw new Error("Connection is not open");
    this._queue.push(data);
    this._post();
  };

  // Posts the first waiting message unless a post is under way.
  VrxEventSourceSocket.prototype._post = function () {
    if (this._posting || !this._queue.length || this.readyState !== OPEN) return;
    this._posting = true;
    var data = this._queue.shift();
    var xhr = new XMLHttpRequest();
    var self = this, finished = false;
    var finish = function (error) {
      if (finished) return;
      finished = true;
      self._posting = false;
      try {
        if (error) self._fire("onerror", { message: error });
      } finally {
        self._post();
      }
    };
    xhr.open("POST", origin(this.url) + "/vrx/xhr/" + encodeURIComponent(this.id), true);
    xhr.setRequestHeader("Content-Type", "text/plain; charset=utf-8");
    // The page's credential for its posts: the id in the URL proves nothing.
    xhr.setRequestHeader("Authorization", "VrxPost " + this._token);
    xhr.onerror = xhr.onabort = xhr.ontimeout = function () { finish("Send failed"); };
    // The server answers a post it did not take (401, 403, 404, 413) without a
    // network error: the message was lost, and the page must hear of it.
    xhr.onload = function () {
      finish(xhr.status < 200 || xhr.status > 299 ? "Send refused: " + xhr.status : "");
    };
    try {
      xhr.send(data);
    } catch (err) {
      finish("Send failed");
    }
  };

  VrxEventSourceSocket.prototype._end = function (code, reason) {
    if (this.readyState === CLOSED) return;
    this.readyState = CLOSED;
    // What was not posted yet is dropped, as a closed WebSocket sends nothing more.
    this._queue = [];
    this._source.close();
    this._fire("onclose", { code: code, reason: reason });
  };

  VrxEventSourceSocket.prototype.close = function (code, reason) {
    this._end(code || 1000, reason || "");
  };

  global.VrxEventSourceSocket = VrxEventSourceSocket;
})(typeof window !== "undefined" ? window : this);
