/*
 * vrxWebSocketsFlash.js - Flash fallback of vrxWebSockets.js.
 *
 * Browsers no longer run Flash movies, and this server does not ship one, so the
 * fallback only tells the page so: a VrxFlashSocket fails at once with an error and
 * a close event, and vrxFlashAvailable is false. It keeps the WebSocket interface so
 * that vrxWebSockets.js can try it like any other transport.
 */
(function (global) {
  "use strict";

  var MESSAGE = "Flash is not available";

  function VrxFlashSocket(url) {
    this.url = url;
    this.readyState = 0;
    this.onopen = null;
    this.onmessage = null;
    this.onerror = null;
    this.onclose = null;
    var self = this;
    setTimeout(function () {
      self.readyState = 3;
      if (typeof self.onerror === "function") self.onerror({ message: MESSAGE });
      if (typeof self.onclose === "function") self.onclose({ code: 1006, reason: MESSAGE });
    }, 0);
  }

  VrxFlashSocket.prototype.send = function () {
    throw new Error(MESSAGE);
  };

  VrxFlashSocket.prototype.close = function () {};

  global.vrxFlashAvailable = false;
  global.VrxFlashSocket = VrxFlashSocket;
})(typeof window !== "undefined" ? window : this);
