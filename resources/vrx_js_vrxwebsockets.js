/*
 * vrxWebSockets.js - browser client of the vrx WebSocket server.
 *
 *   var ws = new VrxWebSocket("ws://host:port/path", { protocols: ["chat"], reconnectMs: 3000 });
 *   ws.on("open", function () { ws.send({ hello: "world" }); });
 *   ws.on("message", function (e) { console.log(e.data, e.json); });
 *   ws.on("close", function (e) { console.log(e.code, e.reason); });
 *   ws.on("error", function (e) { console.log(e.message); });
 *   ws.connect();
 *   ws.close(1000, "bye");
 *
 * The browser's WebSocket is used when it exists. Otherwise the Server-Sent Events
 * fallback (vrxWebSocketsEventSource.js) or the Flash fallback (vrxWebSocketsFlash.js)
 * is used when the server sent it in front of this library.
 */
(function (global) {
  "use strict";

  var CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3;

  function VrxWebSocket(url, options) {
    this.url = url;
    this.options = options || {};
    this.readyState = CLOSED;
    this.transportName = "";
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    this._socket = null;
    this._handlers = {};
    this._closedByUser = false;
    this._reconnectTimer = null;
  }

  VrxWebSocket.CONNECTING = CONNECTING;
  VrxWebSocket.OPEN = OPEN;
  VrxWebSocket.CLOSING = CLOSING;
  VrxWebSocket.CLOSED = CLOSED;

  VrxWebSocket.prototype.on = function (event, handler) {
    (this._handlers[event] = this._handlers[event] || []).push(handler);
    return this;
  };

  VrxWebSocket.prototype.off = function (event, handler) {
    var list = this._handlers[event] || [];
    this._handlers[event] = list.filter(function (h) { return h !== handler; });
    return this;
  };

  VrxWebSocket.prototype._emit = function (event, arg) {
    var direct = this["on" + event];
    if (typeof direct === "function") direct.call(this, arg);
    var list = (this._handlers[event] || []).slice();
    for (var i = 0; i < list.length; i++) list[i].call(this, arg);
  };

  // The transports in the order of preference: name and constructor.
  VrxWebSocket.prototype._transport = function () {
    if (!this.options.forceFallback && typeof global.WebSocket === "function") {
      return { name: "websocket", create: global.WebSocket };
    }
    if (typeof global.VrxEventSourceSocket === "function") {
      return { name: "eventsource", create: global.VrxEventSourceSocket };
    }
    if (typeof global.VrxFlashSocket === "function") {
      return { name: "flash", create: global.VrxFlashSocket };
    }
    return null;
  };

  VrxWebSocket.prototype.connect = function () {
    if (this.readyState === OPEN || this.readyState === CONNECTING) return this;
    var transport = this._transport();
    if (!transport) {
      this._emit("error", { message: "No transport to the server is available" });
      return this;
    }
    this._closedByUser = false;
    this.transportName = transport.name;
    this.readyState = CONNECTING;
    var socket;
    try {
      socket = this.options.protocols ? new transport.create(this.url, this.options.protocols)
                                      : new transport.create(this.url);
    } catch (err) {
      this.readyState = CLOSED;
      this._emit("error", { message: String(err && err.message || err) });
      return this;
    }
    if (this.options.binaryType) socket.binaryType = this.options.binaryType;
    this._socket = socket;
    this._bind(socket);
    return this;
  };

  VrxWebSocket.prototype._bind = function (socket) {
    var self = this;
    socket.onopen = function () {
      if (self._socket !== socket) return;
      self.readyState = OPEN;
      self._emit("open", { transport: self.transportName });
    };
    socket.onmessage = function (ev) {
      if (self._socket !== socket) return;
      self._emit("message", { data: ev.data, json: parseJSON(ev.data) });
    };
    socket.onerror = function (ev) {
      if (self._socket !== socket) return;
      self._emit("error", { message: (ev && ev.message) || "Connection error" });
    };
    socket.onclose = function (ev) {
      if (self._socket !== socket) return;
      self._socket = null;
      self.readyState = CLOSED;
      self._emit("close", { code: ev && ev.code || 1006, reason: ev && ev.reason || "" });
      self._scheduleReconnect();
    };
  };

  VrxWebSocket.prototype._scheduleReconnect = function () {
    var delay = this.options.reconnectMs;
    if (this._closedByUser || !(delay > 0)) return;
    var self = this;
    this._reconnectTimer = setTimeout(function () {
      self._reconnectTimer = null;
      self.connect();
    }, delay);
  };

  // Sends a text, a binary value (ArrayBuffer, typed array, Blob) or any other value
  // as its JSON text. Returns false when the connection is not open.
  VrxWebSocket.prototype.send = function (data) {
    if (this.readyState !== OPEN || !this._socket) {
      this._emit("error", { message: "Connection is not open" });
      return false;
    }
    var binary = typeof ArrayBuffer !== "undefined" &&
      (data instanceof ArrayBuffer || ArrayBuffer.isView(data) ||
       (typeof Blob !== "undefined" && data instanceof Blob));
    this._socket.send(typeof data === "string" || binary ? data : JSON.stringify(data));
    return true;
  };

  VrxWebSocket.prototype.close = function (code, reason) {
    this._closedByUser = true;
    if (this._reconnectTimer) {
      clearTimeout(this._reconnectTimer);
      this._reconnectTimer = null;
    }
    if (!this._socket) return;
    this.readyState = CLOSING;
    try {
      this._socket.close(code || 1000, reason || "");
    } catch (err) {
      this._emit("error", { message: String(err && err.message || err) });
    }
  };

  function parseJSON(data) {
    if (typeof data !== "string") return undefined;
    var c = data.charAt(0);
    if (c !== "{" && c !== "[") return undefined;
    try {
      return JSON.parse(data);
    } catch (err) {
      return undefined;
    }
  }

  global.VrxWebSocket = VrxWebSocket;
  if (typeof module !== "undefined" && module.exports) module.exports = VrxWebSocket;
})(typeof window !== "undefined" ? window : this);
