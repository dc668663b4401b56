#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (fuzz/corpus/<target>/seed-*).

Each seed is a small, meaningful input in the target's layout (see the comment at
the top of each target). The fuzzers' own finds and the regression inputs of faults
live beside them under other names; this script only rewrites the seeds.
"""
import os
import random
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def mask(payload, key=b"\x37\xfa\x21\x3d"):
    return key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def frame(first, payload, masked=False):
    n = len(payload)
    if n < 126:
        head = bytes([first, n | (0x80 if masked else 0)])
    else:
        head = bytes([first, 126 | (0x80 if masked else 0), n >> 8, n & 0xFF])
    return head + (mask(payload) if masked else payload)


DEFLATED_HELLO = bytes.fromhex("f248cdc9c90700")  # RFC 7692 7.2.3.1

FRAME_READER = {
    # mode: bit 0 server, bits 1-3 offer, bit 4 fragments, bit 5 messages, bit 6 UTF-8, bit 7 small limit
    "client-text": (0x20, frame(0x81, b"Hello")),
    "server-masked-text": (0x21, frame(0x81, b"Hello", True)),
    "server-fragments-ping-between": (0x31, frame(0x01, b"Hel", True) + frame(0x89, b"", True) + frame(0x80, b"lo", True)),
    "client-permessage-deflate": (0x22, frame(0xC1, DEFLATED_HELLO) + frame(0xC1, DEFLATED_HELLO)),
    "server-deflate-frame": (0x2D, frame(0xC1, DEFLATED_HELLO, True)),
    "client-close-then-text": (0x20, frame(0x88, b"\x03\xe8bye") + frame(0x81, b"late")),
    "client-bad-utf8-fragment": (0x70, frame(0x01, b"\xc3") + frame(0x80, b"\x28")),
    "client-reserved-opcode": (0x20, frame(0x83, b"")),
    "client-16bit-length-over-limit": (0xA0, frame(0x82, bytes(range(256)) * 4 + b"tail")),
}

HTTP_RESPONSE = {
    # mode: bit 0 HEAD, bit 1 small limits, bit 2 end of connection
    "length": (0, b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
    "chunked-trailer": (0, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nX: y\r\n\r\n"),
    "interim-then-no-content": (0, b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n"),
    "until-close": (4, b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody until the end"),
    "head-request": (1, b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"),
    "over-small-limit": (2, b"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n"),
}

UPGRADE = (b"GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://example.com\r\n"
           b"Sec-WebSocket-Protocol: chat, superchat\r\n"
           b"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
           b"Sec-WebSocket-Version: 13\r\n\r\n")
SERVER_HANDSHAKE = {
    # mode: bit 0 a 300-byte head cap
    "upgrade-then-frame": (0, UPGRADE + b"\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"),
    "hixie76": (0, b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\nUpgrade: WebSocket\r\n"
                   b"Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n\r\n^n:ds[4U"),
    "post-with-body": (0, b"POST /vrx/xhr/ABC HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello worldGET"),
    "policy-file": (0, b"<policy-file-request/>\x00"),
    "raw-json": (0, b'{"message":"hi"}\n'),
    "over-small-cap": (1, b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 300 + b"\r\n\r\n"),
    "two-origins-and-a-body": (0, UPGRADE.replace(b"Origin: http://example.com\r\n",
                                                  b"Origin: http://example.com\r\nOrigin: http://evil.example\r\n")
                               .replace(b"\r\n\r\n", b"\r\nContent-Length: 2\r\n\r\nhi")),
    "rebound-host": (0, UPGRADE.replace(b"server.example.com", b"evil.example:8080")
                     .replace(b"http://example.com", b"http://evil.example:8080")),
}

ANSWER = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Accept: {accept}\r\n")
CLIENT_HANDSHAKE = {
    # mode: bit 0 offer chat, bit 1 permessage-deflate, bit 2 deflate-frame, bit 3 TLS, bit 4 follow redirects
    "accepted-then-text": (0, ANSWER + b"\r\n\x81\x02hi"),
    "protocol-and-deflate": (3, ANSWER + b"Sec-WebSocket-Protocol: chat\r\n"
                                b"Sec-WebSocket-Extensions: permessage-deflate; server_no_context_takeover\r\n\r\n"
                                b"\xc1\x07" + DEFLATED_HELLO),
    "extension-not-offered": (0, ANSWER + b"Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n\r\n"),
    "redirect-relative": (0x10, b"HTTP/1.1 307 Temporary Redirect\r\nLocation: ../other?x=1\r\n\r\n"),
    "redirect-tls-to-plain": (0x18, b"HTTP/1.1 301 Moved\r\nLocation: http://example.com/\r\n\r\n"),
    "not-switching": (0, b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
}

MULTIPART_BODY = (b"--XyZ\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n"
                  b"--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../up.txt\"\r\n"
                  b"Content-Type: text/plain\r\n\r\nfile data\r\n--XyZ\r\n"
                  b"Content-Disposition: form-data; name=\"q\"; filename=\"a\\\\b\\\\c.bin\"\r\n\r\n\r\n--XyZ--\r\n")
MULTIPART = {
    # mode: bit 0 also store files
    "fields-and-files": (1, b"XyZ\n" + MULTIPART_BODY),
    "delimiter-like-content": (0, b"b\n--b\r\n\r\nx--b y\r\n--bz\r\n--b  \r\n\r\n--b--"),
    "unterminated": (1, b"b\n--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"f\"\r\n\r\npart"),
    # The target folder holds a file "x" already.
    "complete-file-then-cut": (1, b"b\n--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"y\"\r\n\r\n"
                                  b"whole\r\n--b\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\ncut"),
    "over-an-existing-file": (1, b"b\n--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"y\"\r\n\r\n"
                                 b"y\r\n--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"x\"\r\n\r\n"
                                 b"new\r\n--b--"),
}

ENVELOPES = {
    "lb-text": b"\x00" + b'065{"guid":"g","channel":"","protocol":"","include":"","exclude":""}hello',
    "lb-fields": b"\x01" + "g\x00room\x00chat\x00a,b\x00c\x00caf\u00e9 \U0001F600".encode(),
    "lb-binary": b"\x02" + b"0000000004guidpayload",
    "lb-binding": b"\x03" + b'{"method":"vrx@lb@server@binding","host":"h","port":8080,"ssl":false}',
    "lb-connection": b"\x03" + b'{"method":"vrx@lb@client@connection","active":true,"channel":"c","ip":"1.2.3.4","guid":"g","protocol":"p"}',
    "broker-text": b"\x04" + b"004chathello",
    "broker-fields": b"\x05" + "ch\u00e9\U0001F600\x00text".encode(),
    "broker-binary": b"\x06" + b"0000000004chat\x00\x01\x02",
}

SIGNALR = {
    "records": b"\x07" + b'{"protocol":"json","version":1}\x1e{"type":1,"target":"Send","arguments":["a",1]}\x1e'
               b'{"type":6}\x1e{"type":3,"invocationId":"1","result":{"x":[1]}}\x1e'
               b'{"type":7,"error":"e","allowReconnect":true}\x1e{"type":2',
    "escapes-and-empty-records": b"\x01" + b'\x1e\x1e{"type":2,"invocationId":"2","item":"a\\u00e9\\"b"}\x1e',
}

# stream_messages: entry byte (the table's order), binary mask, messages separated by 0xFF.
STREAM_ENTRIES = ["signalrcore", "pusher", "bitstamp", "signalr", "bittrex", "bybit_spot", "bybit_contract", "discord",
                  "kucoin", "threecommas", "kraken", "krakenfutures", "socketio", "socketio-eio3", "socketio-0.9",
                  "socketio-handshake-eio3", "socketio-handshake-eio4", "socketio-handshake-0.9", "fxcm",
                  "binance", "bitmex", "coinbase", "ftx", "okx", "cex", "huobi", "huobi-gzipped", "xtb", "bitfinex", "blockchain"]
OPEN4 = b'0{"sid":"Ab-1","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}'
OPEN3 = b'0{"sid":"Ab-1","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":5000}'
RS = b"\x1e"
STREAM_MESSAGES = {
    "signalrcore": {
        "handshake-then-calls": (0, [b"{}" + RS + b'{"type":1,"target":"Send","arguments":["hi",1],"headers":{"h":"v"}}' + RS,
                                     b'{"type":4,"target":"Up","arguments":[],"invocationId":"u"}' + RS +
                                     b'{"type":2,"invocationId":"u","item":"a\\"b"}' + RS,
                                     b'{"type":3,"invocationId":"1","result":{"x":[1,2]}}' + RS + b'{"type":6}' + RS]),
        "record-cut-over-messages": (0, [b"{}" + RS + b'{"type":3,"invoca', b'tionId":"2","error":"no"}' + RS,
                                         b'{"type":5,"invocationId":"c"}' + RS + b'{"type":7,"error":"bye","allowReconnect":true}' + RS]),
        "handshake-error-and-bad-types": (0, [b'{"error":"Requested protocol \'json\' is not available."}' + RS,
                                              b'{"type":"x"}' + RS + b'{"type":99}' + RS + b"not json" + RS]),
        "binary-between-texts": (0b010, [b"{}" + RS, b"\x00\x01\x02binary", b'{"type":6}' + RS]),
        "no-separator-over-limit": (0, [b"{}" + RS, b'{"type":1,"target":"' + b"x" * 1100 + b'"']),
    },
    "pusher": {
        "greeting-subscribe-events": (0, [
            b'{"event":"pusher:connection_established","data":"{\\"socket_id\\":\\"1.2\\",\\"activity_timeout\\":120}"}',
            b'{"event":"pusher_internal:subscription_succeeded","channel":"presence-a","data":"{\\"presence\\":{}}"}',
            b'{"event":"trade","channel":"live_trades","data":"{\\"p\\":\\"1\\\\\\"\\"}"}',
            b'{"event":"pusher:ping","data":{}}', b'{"event":"pusher:pong"}']),
        "errors-and-odd-members": (0b100, [
            b'{"event":"pusher:error","data":{"message":"x","code":4001}}',
            b'{"event":"pusher:error","data":"{\\"code\\":null}"}', b"\x00binary",
            b'{"event":5}', b'{"event":"pusher:connection_established","data":{"activity_timeout":"99999999999"}}',
            b"not json", b'{"event":"e\\ud800","data":"\\u00"}']),
    },
    "bitstamp": {
        "documented-events": (0, [b'{"event":"bts:subscription_succeeded","channel":"live_trades_btcusd","data":{}}',
                                  b'{"event":"bts:request_reconnect","channel":"","data":""}', b"[1,"]),
    },
    "signalr": {
        "init-results-messages": (0, [b'{"C":"d-1,0","S":1,"M":[]}', b"{}", b'{"I":"0","R":5}',
                                      b'{"I":"1","E":"no \\"way\\"","H":true}', b'{"I":"2","R":{"n":2},"S":{"n":2}}',
                                      b'{"C":"d-1,1","G":"WyJnMSJd","M":[{"H":"chat","M":"addMessage","A":["hi"]}]}']),
        "odd-frames": (0b100, [b'{"C":"d\\u002d1","G":"bad\\q"}', b'{"E":"global"}', b"\x00\x01", b"not json",
                               b'{"I":null,"C":[1]}']),
    },
    "bittrex": {
        "results-and-pushes": (0, [b'{"C":"d-1,0","S":1,"M":[]}',
                                   b'{"I":"Subscribe_candle_BTC-USD_HOUR_1","R":[{"Success":true,"ErrorCode":null}]}',
                                   b'{"I":"authenticate","R":{"Success":false,"ErrorCode":"INVALID_SIGNATURE"}}',
                                   b'{"I":"isauthenticated","R":true}',
                                   b'{"C":"d-1,1","M":[{"H":"C3","M":"heartbeat","A":[]},{"H":"C3","M":"trade",'
                                   b'"A":["q1bKTSzKTi0JrsxNys9RslJyCnHWDQ12UdJRSknNKUksVrKKjq0FAA=="]},'
                                   b'{"H":"C3","M":"authenticationExpiring","A":[]}]}']),
        "bad-payloads": (0, [b'{"C":"d-1,2","M":[{"H":"C3","M":"orderBook","A":["AAAAAAAA"]},'
                             b'{"H":"C3","M":"ticker","A":["q1YqKUpMSVWyUrIf\\/ECpFgA="]},{"H":"C3","M":"x","A":["%%"]}]}',
                             b'{"C":"d-1,3","M":[{"H":"C3","M":"orderBook","A":["7cExEQAgDAQwL6+gM264QwA7V++VwZLk5e6TlQIAAAC+Sw8="]}]}']),
    },
    "bybit_spot": {
        "replies-and-pushes": (0, [b'{"success":true,"ret_msg":"","op":"auth","conn_id":"c1"}',
                                   b'{"success":true,"ret_msg":"subscribe","conn_id":"c1","req_id":"r1","op":"subscribe"}',
                                   b'{"topic":"trade.BTCUSDT","ts":1,"type":"snapshot","data":{"v":"0.1"}}',
                                   b'{"op":"pong","args":["1"]}', b'{"type":"error","ret_code":10001,"ret_msg":"x\\"}']),
        "odd-members": (0b10, [b'{"op":5,"success":"true","req_id":{}}', b"\x00binary", b'{"data"', b"not json",
                               b'{"type":["error"],"ret_code":null}']),
    },
    "bybit_contract": {
        "replies-and-pushes": (0, [b'{"success":true,"ret_msg":"","conn_id":"c","request":{"op":"auth","args":["k",1,"s"]}}',
                                   b'{"success":false,"ret_msg":"error:not authorized","request":{"op":"subscribe"}}',
                                   b'{"topic":"candle.60.BTCUSDT","data":[{"start":1}]}', b'{"success":false,"ret_msg":"x"}']),
        "odd-members": (0, [b'{"request":[1],"success":false}', b'{"request":{"op":null}}', b'{"op":"x","data":1}',
                            b'[{"data":1}]']),
    },
    # The gateway's payloads as its documentation shows them.
    "discord": {
        "hello-ready-dispatch": (0, [b'{"op":10,"d":{"heartbeat_interval":41250},"s":null,"t":null}',
                                     b'{"op":0,"s":1,"t":"READY","d":{"v":10,"session_id":"a\\"b",'
                                     b'"resume_gateway_url":"wss:\\/\\/r.test","guilds":[]}}',
                                     b'{"op":0,"s":42,"t":"MESSAGE_CREATE","d":{"content":"hi"}}',
                                     b'{"op":1,"d":null}', b'{"op":11}']),
        "invalid-sessions-and-reconnect": (0, [b'{"op":0,"s":1,"t":"READY","d":{"session_id":"s"}}',
                                               b'{"op":9,"d":true}', b'{"op":9,"d":false}', b'{"op":7,"d":null}',
                                               b'{"op":0,"t":"RESUMED","s":2,"d":{}}']),
        "bad-types": (0b100, [b'{"op":"10","d":{}}', b'{"op":1e1}', b'\x00binary',
                              b'{"op":0,"s":"7","t":5,"d":[]}', b'{"op":10,"d":{"heartbeat_interval":-5}}',
                              b'{"op":99999999999}', b"not json", b'{"op":12}']),
    },
    "kucoin": {
        "welcome-ack-message-pong": (0, [b'{"id":"hQvf8jkno","type":"welcome"}', b'{"id":"1","type":"ack"}',
                                         b'{"type":"message","topic":"/market/ticker:BTC-USDT","subject":"trade.ticker",'
                                         b'"data":{"sequence":"1","price":"30000.1"}}',
                                         b'{"id":"1545910590801","type":"pong"}']),
        "errors-and-odd-types": (0b100, [b'{"id":"1","type":"error","code":401,"data":"token is expired"}',
                                         b'{"type":{"welcome":1}}', b"\x00binary", b'{"type":"wel\\u0063ome"}',
                                         b"not json", b'{"type":"welcome"}']),
    },
    "threecommas": {
        "welcome-confirm-data-ping": (0, [b'{"type":"welcome"}',
                                          b'{"identifier":"{\\"channel\\":\\"DealsChannel\\"}","type":"confirm_subscription"}',
                                          b'{"identifier":"{\\"channel\\":\\"DealsChannel\\"}","message":{"id":7}}',
                                          b'{"type":"ping","message":1700000000}']),
        "rejections-and-odd-identifiers": (0, [b'{"identifier":"not json","type":"reject_subscription"}',
                                               b'{"identifier":{"channel":"x"},"type":"confirm_subscription"}',
                                               b'{"identifier":"{\\"channel\\":5}","type":"reject_subscription"}',
                                               b'{"type":"Ping"}', b'{"type":["a"]}', b"[1,"]),
    },
    "kraken": {
        "status-subscriptions-data": (0, [
            b'{"connectionID":8628615390848610000,"event":"systemStatus","status":"online","version":"1.9.0"}',
            b'{"channelID":10001,"channelName":"ticker","event":"subscriptionStatus","pair":"XBT/EUR",'
            b'"status":"subscribed","subscription":{"name":"ticker"},"reqid":7}',
            b'[10001,{"a":["5525.40000",1,"1.000"]},"ticker","XBT/EUR"]',
            b'{"errorMessage":"Currency pair not supported XBT/XXX","event":"subscriptionStatus","pair":"XBT/XXX",'
            b'"status":"error","subscription":{"name":"ticker"}}',
            b'{"event":"systemStatus","status":"maintenance"}']),
        "ping-heartbeat-orders-odd-types": (0, [
            b'{"event":"ping","reqid":42,"x":"ping"}', b'{"event":"heartbeat"}',
            b'{"descr":"buy 0.5 XBTUSD @ limit 9000","event":"addOrderStatus","status":"ok","txid":"OGTT3Y"}',
            b'{"event":{"a":1},"reqid":"x"}', b'{"event":"subscriptionStatus","channelID":"1e99","reqid":[1],'
            b'"subscription":"ticker","pair":{}}', b"not json"]),
    },
    "krakenfutures": {
        "info-challenge-feeds": (0, [
            b'{"event":"info","version":1}', b'{"event":"challenge","message":"226aee50-88fc-4618-a42a-34f7709570b2"}',
            b'{"event":"subscribed","feed":"ticker","product_ids":["PI_XBTUSD","PI_ETHUSD"]}',
            b'{"feed":"ticker","product_id":"PI_XBTUSD","bid":30300.0}',
            b'{"event":"unsubscribed","feed":"fills"}']),
        "errors-alerts-odd-types": (0, [
            b'{"event":"error","message":"Json Error"}', b'{"event":"alert","message":"Failed"}',
            b'{"event":"subscribed","product_ids":[[1],2]}', b'{"event":"challenge","message":{"a":"\\u0000"}}',
            b'{"event":"challenge"}', b"[1,2"]),
    },
    "socketio": {
        "upgrade-join-events": (0b100000, [b"3probe", b'40/chat,{"sid":"s1"}', b"2", b'42/chat,["news",{"a":1}]',
                                           b'451-/chat,["bin",{"_placeholder":true,"num":0}]', b"\x01\x02",
                                           b'43/chat,7["echoed"]', b"41/chat,", b"1"]),
        "open-on-websocket": (0, [OPEN4, b'40{"sid":"x"}', b'44{"message":"nope"}', b"6"]),
    },
    "socketio-eio3": {
        "direct-namespace": (0, [OPEN3, b"40", b"40/chat", b"3", b'42/chat,["e"]', b"\x04binary-as-text"]),
    },
    "socketio-0.9": {
        "connect-heartbeat-event": (0, [b"1::", b"2::", b'5:::{"name":"news","args":[1]}', b'6:::1+["x"]',
                                        b"7:::1+0", b"0::"]),
    },
    "socketio-handshake-eio3": {
        "socketio2-body": (0, [str(len(OPEN3)).encode() + b":" + OPEN3 + b"2:40", b"3:4\xc3\xa9x",
                               b"99:0{}", b"0:1:6"]),
    },
    "socketio-handshake-eio4": {
        "socketio4-body": (0, [OPEN4 + RS + b"40", OPEN4, b'0{"sid":"p","upgrades":[]}']),
    },
    "socketio-handshake-0.9": {
        "answers": (0, [b"4d4f185e96a7b:15:10:websocket,xhr-polling", b"s::10:xhr-polling", b":::", b"a:b:c:WEBSOCKET"]),
    },
    "fxcm": {
        "namespace-answer-and-prices": (0, [b"3probe", b'40{"sid":"Zx9"}', b'40{ "sid":"y"}',
                                            b'42["EUR/USD","{\\"Updated\\":1503314642,\\"Rates\\":[1.1,1.2]}"]',
                                            b'40{"sid":', b'40{"sid":"a\rb"}']),
    },
    # The service's messages as its stream documentation shows them: answers to requests,
    # events raw and combined, and the listen key's expiry in both forms.
    "binance": {
        "answers-and-events": (0, [b'{"result":null,"id":1}', b'{"result":["btcusdt@trade"],"id":2}',
                                   b'{"e":"trade","E":1672515782136,"s":"BNBBTC","t":12345,"p":"0.001","q":"100"}',
                                   b'{"stream":"btcusdt@depth","data":{"e":"depthUpdate","b":[["0.0024","10"]]}}',
                                   b'{"code": 2, "msg": "Invalid request: request ID must be an unsigned integer"}']),
        "listen-key-expired": (0, [b'{"e": "listenKeyExpired","E": "1576653824250","listenKey": "pqia91ma19a5s6"}',
                                   b'{"stream":"pqia91ma19a5s6","data":{"e":"listenKeyExpired","E":1576653824250}}',
                                   b'{"e":"executionReport","c":"listenKeyExpired"}']),
        "binary-and-cut": (0b01, [b"\x00\x01listenKeyExpired", b'{"data":{"e":"listenKeyExpired"', b"[1,2"]),
    },
    # The realtime stream's welcome, answers, table pushes and refusals as its
    # documentation shows them, and texts that only look like them.
    "bitmex": {
        "welcome-answers-tables": (0, [b'{"info":"Welcome to the BitMEX Realtime API.","version":"2.0.0"}', b"pong",
                                       b'{"success":true,"subscribe":"trade:XBTUSD","request":{"op":"subscribe"}}',
                                       b'{"table":"trade","action":"partial","data":[{"symbol":"XBTUSD"}]}',
                                       b'{"success":true,"unsubscribe":"trade:XBTUSD"}',
                                       b'{"success":true,"request":{"op":"authKeyExpires","args":["k",1,"s"]}}']),
        "refusals-and-odd-members": (0b100, [b'{"status":401,"error":"Signature not valid.","meta":{}}',
                                             b'{"error":{"message":"m"}}', b"\x00binary", b'{"table":5}',
                                             b'{"subscribe":["a"],"success":"true"}', b'{"request":"authKeyExpires"}',
                                             b"not json", b'{"table":"orderBookL2_25\\ud800"']),
    },
    # The feed's subscriptions list, channel messages and errors as its documentation
    # shows them, and texts that only look like them.
    "coinbase": {
        "subscriptions-channels-errors": (0, [
            b'{"type":"subscriptions","channels":[{"name":"level2","product_ids":["ETH-USD","ETH-EUR"]},"status"]}',
            b'{"type":"heartbeat","sequence":90,"last_trade_id":20,"product_id":"BTC-USD"}',
            b'{"type":"ticker","product_id":"BTC-USD","price":"1285.22"}',
            b'{"type":"error","message":"Failed to subscribe","reason":"x is not a valid channel"}']),
        "odd-members": (0b010, [b'{"type":"subscriptions","channels":[[],{"product_ids":5}]}', b"\x00binary",
                                b'{"type":{"a":1}}', b'{"type":"error","message":{"m":1}}', b"not json",
                                b'[{"type":"ticker"}]', b'{"type":"subscriptions","channels":"x"']),
    },
    # The archived stream documentation's answers: confirmations, data, errors, pong.
    "ftx": {
        "answers-and-data": (0, [b'{"type": "subscribed", "channel": "trades", "market": "BTC-PERP"}',
                                 b'{"channel": "ticker", "market": "BTC-PERP", "type": "update", "data": {"bid": 1}}',
                                 b'{"type": "error", "code": 400, "msg": "Not logged in"}', b'{"type": "pong"}',
                                 b'{"type": "unsubscribed", "channel": "fills"}', b'{"type": {"x": 1}}', b"[1"]),
    },
    # The service's events in both confirmation forms, pushes, order answers and "pong".
    "okx": {
        "events-and-data": (0, [b'{"event":"login","code":"0","msg":"","connId":"a"}',
                                b'{"event":"subscribe","arg":{"channel":"tickers","instId":"BTC-USDT"}}',
                                b'{"event":"unsubscribed","args":[{"channel":"orders"}]}',
                                b'{"event":"error","code":"60012","msg":"Invalid request"}',
                                b'{"arg":{"channel":"tickers"},"data":[{"last":"1"}]}',
                                b'{"id":"1","op":"order","code":"0","data":[{"sCode":"0"}]}', b"pong",
                                b'{"event":"subscribe","args":[[1]]}', b'{"event":"x","args":"y"}']),
    },
    # The service's session events, sign-in answers, pushes and request answers as its
    # documentation shows them, and texts that only look like them.
    "cex": {
        "session-and-answers": (0, [b'{"e":"connected"}', b'{"e":"ping","time":1435927943922}',
                                    b'{"e":"auth","data":{"ok":"ok"},"ok":"ok","timestamp":1448034593}',
                                    b'{"e":"tick","data":{"symbol1":"BTC","symbol2":"USD","price":"428.0123"}}',
                                    b'{"e":"place-order","data":{"error":"Insufficient funds"},"oid":"1_1_place-order",'
                                    b'"ok":"error"}',
                                    b'{"e":"disconnecting","reason":"no pong response","time":1435927958905}',
                                    b'{"e":"disconnected"}']),
        "refusals-and-odd-members": (0b010, [b'{"e":"auth","data":{"error":"Invalid API key"},"ok":"error"}',
                                             b"\x00binary", b'{"e":"auth","data":"x","ok":true}',
                                             b'{"e":{"x":[1]}}', b'{"e":"disconnecting","reason":{"a":1},"time":[]}',
                                             b'[{"e":"ping"}]', b"not json", b'{"e":"auth","data":{"error":"\\ud800"']),
    },
    # The service's control events as its documentation shows them (the restart and
    # maintenance info codes included), channel arrays and heart-beats, and texts that
    # only look like them.
    "bitfinex": {
        "events-and-channels": (0, [b'{"event":"info","version":2,"serverId":"s","platform":{"status":1}}',
                                    b'{"event":"subscribed","channel":"ticker","chanId":224555,"symbol":"tBTCUSD",'
                                    b'"pair":"BTCUSD"}',
                                    b'{"event":"subscribed","channel":"candles","chanId":3,"key":"trade:1m:tBTCUSD"}',
                                    b'[224555,[7616.5,31.89,7617.5,43.35,-550.8,-0.0674,7617.1,8314.7,8257.8,7500]]',
                                    b'[224555,"hb"]', b'{"event":"ping","cid":1234}',
                                    b'{"event":"info","code":20051,"msg":"Stop/Restart Websocket Server"}',
                                    b'{"event":"info","code":"20060","message":"maintenance"}',
                                    b'{"event":"auth","status":"FAILED","chanId":0,"code":10100,"msg":"apikey: invalid"}',
                                    b'{"event":"unsubscribed","status":"OK","chanId":224555}',
                                    b'{"event":"error","msg":"Unknown pair","code":10001}',
                                    b'{"event":"conf","status":"OK","flags":131072}']),
        "odd-members": (0b100, [b'{"event":"ping","cid":{"a":[1]}}', b'{"event":"subscribed","chanId":1e99,"symbol":5}',
                                b"\x00binary", b'{"event":["info"]}', b'{"event":"auth","code":"x"}', b"[",
                                b'{"event":"info","code":null,"version":{}}', b'{"event":"ping","cid":"a\\"b"}']),
    },
    # The feed's transaction, block and pong messages, and texts that only look like them.
    "blockchain": {
        "ops": (0, [b'{"op":"utx","x":{"hash":"0857b9de","inputs":[{"prev_out":{"addr":"1BwG","value":1}}]}}',
                    b'{"op":"block","x":{"height":170359,"txIndexes":[3187871]}}', b'{"op":"pong"}',
                    b'{"op":"status","msg":"Connected"}', b'{"op":5}', b'[{"op":"utx"}]', b"not json"]),
    },
}



def gzip_frame(text):
    """A gzip member of the text without the byte 0xFF (the seeds' separator): the
    level is varied until the compressed bytes hold none."""
    for level in range(1, 10):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY):
            c = zlib.compressobj(level, zlib.DEFLATED, 16 + 15, 9, strategy)
            data = c.compress(text) + c.flush()
            if b"\xff" not in data:
                return data
    raise ValueError("no gzip form of %r without 0xFF" % text)


# The service's messages as its documentation shows them, gzip-compressed as it sends
# them (huobi), or as texts the harness compresses (huobi-gzipped).
STREAM_MESSAGES["huobi"] = {
    "ping-answers-updates": (0b111111, [gzip_frame(b'{"ping": 1492420473027}'),
                                        gzip_frame(b'{"id":"id1","status":"ok","subbed":"market.btcusdt.kline.1min",'
                                                   b'"ts":1489474081631}'),
                                        gzip_frame(b'{"ch":"market.btcusdt.kline.1min","ts":1489474082831,'
                                                   b'"tick":{"id":1489464480,"close":7962.62}}'),
                                        gzip_frame(b'{"status":"error","err-code":"bad-request","err-msg":"invalid topic",'
                                                   b'"ts":1494301904959}'),
                                        gzip_frame(b'{"op":"auth","ts":1489474081631,"err-code":0,"data":{"user-id":1}}'),
                                        gzip_frame(b'{"id":"2","status":"ok","unsubbed":"market.tickers","ts":1}')]),
    "corrupt-cut-bomb-and-text": (0b0111, [gzip_frame(b'{"ch":"x"}')[:-5], b"\x1f\x8b\x08\x00not gzip",
                                           gzip_frame(b'{"ch":"' + b"ab" * 4096 + b'"}'), b'{"ping": 1}']),
}
STREAM_MESSAGES["huobi-gzipped"] = {
    "documented-answers": (0, [b'{"ping":18212558000,"note":"ping"}', b'{"ping":"x\\"y"}',
                               b'{"ch":"market.tickers","status":"ok"}', b'{"status":"ok","subbed":{"a":1}}',
                               b'{"op":"auth","err-code":"0"}', b'{"op":"notify","topic":"accounts"}',
                               b'{"rep":"market.btcusdt.detail","status":"ok","data":[]}', b"[1", b"not json"]),
}
STREAM_MESSAGES.update({
    # The command connection's answers as the service documents them: a login with its
    # session, data, a refusal, and status values of other kinds.
    "xtb": {
        "login-data-refusal": (0, [b'{"status": true, "streamSessionId": "8469308861804289383"}',
                                   b'{"status": true, "returnData": {"version": "2.5.0"}}',
                                   b'{"status": false, "errorCode": "BE005", "errorDescr": "userPasswordCheck: '
                                   b'Invalid login or password"}',
                                   b'{"command": "balance", "data": {"balance": 995800269.43}}']),
        "odd-status": (0b10, [b'{"status": "true", "streamSessionId": {"a": 1}}', b"\x00binary",
                              b'{"status": null, "errorCode": [1], "errorDescr": "a\\u00e9"}', b'[{"status": true}]',
                              b'{"status": tr', b"not json"]),
    },
})

JSON = {
    "object": b'{"a":1,"b":[true,null,"x\\u00e9"],"c":{"d":-1.5e3,"e":{}}}',
    "array": b'[1,[2,[3,[]]],{"k":"v"}]',
    "comment-and-trailing": b'# note\n {"a" : "b" , "n":[ ]} tail',
    "written-fields": b"\x01" + "name\x00va\"l\\ue\x00caf\u00e9\x00\x01\x02".encode(),
}

URL = {
    "full": b"HTTPS://user:pw@[::1]:8443/p/a?q=1#f\n../b/./c?x=%41",
    "relative-references": b"http://a/b/c/d;p?q\n../../../g",
    "network-path": b"wss://example.com/chat\n//other:81/x/../y",
    "odd": b"g:h\n%zz%4 a b\x7f\xc3\xa9",
    "forward-out-of-its-path": b"http://t/api\n/a/%2E%2e/..%2f..%5Cb;x=1?q=%2e#f",
}

INFLATE = {
    # mode: bits 0-2 window bits - 8, bit 3 take-over, bit 4 round trip, bits 5-7 level; 3 bytes limit
    "hello-take-over": bytes([0x0F, 0, 0, 100]) + DEFLATED_HELLO + b"\xff" + bytes.fromhex("f200110000"),
    "limit-below-output": bytes([0x0F, 0, 0, 3]) + DEFLATED_HELLO,
    "round-trip-window-8": bytes([0x38, 0, 4, 0]) + b"abcabcabc" * 20 + b"\xff" + b"abc" + b"\xff",
    "round-trip-no-take-over": bytes([0x17, 0, 0, 10]) + b"0123456789" + b"\xff" + b"0123456789!",
}


LOG_REDACTION = {
    "headers": b"GET /a?symbol=X&signature=abc&api_key=k HTTP/1.1\r\nAuthorization: Basic dTpw\r\n"
                    b"proxy-authorization: Basic abc\r\nX-MBX-APIKEY: k1\r\nCookie: s=1\r\nX-Fuzz-Sig: 1\r\n\r\n",
    "paths": b"GET /vrx/auth/url/user/secret HTTP/1.1\r\nGET /0123456789ABCDEF0123456789abcdef?a=1 HTTP/1.1\r\n"
                  b"GET /VRX/req/auth/session/u/p HTTP/1.1\r\n",
    "form": b"code=c0de&grant_type=authorization_code&code_verifier=v3r&state=S3cretValue42",
    "json": b'{"op":"login","args":[{"apiKey":"k1","passphrase" : "p\\"q","sign":"s="}]}'
                 b'{"access_token":"a.b","token_type":"Bearer","refresh_token": "hunter2pw"}',
    "auth-args": b'{"args":["key1",1,"s]\\"x"],"op":"auth"} {"op": "authKeyExpires", "args": ["k",[1],{"a":"}"}]}',
    "json-in-json": b'{"identifier":"{\\"token\\": \\"a\\\\\\"b\\\\\\\\\\",\\"api_key\\":\\"k1\\"}"}',
}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    for name, (mode, wire) in FRAME_READER.items():
        write("frame_reader", name, bytes([mode, 7]) + wire)
    for name, (mode, wire) in HTTP_RESPONSE.items():
        write("http_response", name, bytes([mode, 3]) + wire)
    for name, (mode, wire) in SERVER_HANDSHAKE.items():
        write("server_handshake", name, bytes([mode, 5]) + wire)
    for name, (mode, wire) in CLIENT_HANDSHAKE.items():
        write("client_handshake", name, bytes([mode]) + wire)
    for name, (mode, wire) in MULTIPART.items():
        write("multipart", name, bytes([mode, 9]) + wire)
    for table, target in ((ENVELOPES, "envelopes"), (SIGNALR, "signalr_records"), (JSON, "json"),
                          (URL, "url"), (INFLATE, "inflate"), (LOG_REDACTION, "log_redaction")):
        for name, data in table.items():
            write(target, name, data)
    for name, seeds in STREAM_MESSAGES.items():
        entry = STREAM_ENTRIES.index(name)
        for seed, (kinds, messages) in seeds.items():
            write("stream_messages", name + "-" + seed, bytes([entry, kinds]) + b"\xff".join(messages))
    # The round trip reads its script from any bytes; a few fixed pseudo-random ones
    # of growing length give it messages, pings and parts to start from.
    rng = random.Random(6455)
    for n in (16, 64, 200, 600):
        write("round_trip", "script-%d" % n, bytes(rng.randrange(256) for _ in range(n)))


if __name__ == "__main__":
    main()
