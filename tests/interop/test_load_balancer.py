"""Our load balancer with two back-ends of ours (vrx_lb_tool on loopback) against
independent clients:

- curl asks the balancer for a back-end: a JSON binding record of one of them;
- python3-websockets clients look a back-end up, connect to it and are spread by the
  fewest-clients policy; a broadcast of one back-end reaches the clients of both;
- a python3-websockets client on the back-ends' path without the secret is closed
  with 1008, and nothing it sent is registered or relayed;
- a back-end that stops is dropped: every look-up names the other one.

Every wait is bounded; the tool ends when its standard input closes.
"""
import asyncio
import json
import os
import subprocess
import threading
import time
import unittest

import websockets

TOOL = os.environ.get("VRX_LB_TOOL") or os.path.join(os.environ.get("VRX_BUILD_DIR", "build/asan"),
                                                    "tests", "vrx_lb_tool")
TIMEOUT = 10
SECRET = "lb-s3cret"


class Rig:
    """One run of the tool; its event lines are collected in the background."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([TOOL, "--secret", SECRET, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.proc.stdout.readline())
        assert "error" not in self.ports, self.ports
        self.events = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.events.append(json.loads(line)["event"])

    def count(self, name):
        with self.lock:
            return self.events.count(name)

    def wait_count(self, name, count):
        end = time.time() + TIMEOUT
        while time.time() < end:
            if self.count(name) >= count:
                return
            time.sleep(0.01)
        raise AssertionError(f"fewer than {count} {name}; seen {self.events}")

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the tool did not stop")
        self.reader.join(5)
        self.proc.stdout.close()
        return self.proc.returncode

    def look_up(self):
        """Status, content type and body of curl's request for a binding."""
        out = subprocess.run(["curl", "-s", "--max-time", "5", "-o", "-", "-w", "\n%{http_code} %{content_type}",
                              f"http://127.0.0.1:{self.ports['balancer']}/vrx@lb@client@get@binding"],
                             capture_output=True, text=True, timeout=10)
        body, _, tail = out.stdout.rpartition("\n")
        code, _, content_type = tail.partition(" ")
        return int(code or 0), content_type, body

    def binding(self):
        code, content_type, body = self.look_up()
        assert code == 200, (code, body)
        assert content_type.startswith("application/json"), content_type
        return json.loads(body)


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, TIMEOUT * 3))


class LoadBalancer(unittest.TestCase):
    def setUp(self):
        self.rig = None

    def tearDown(self):
        if self.rig:
            self.assertEqual(self.rig.stop(), 0)

    def test_curl_gets_a_binding_record_of_a_back_end(self):
        self.rig = Rig("--policy", "random")
        record = self.rig.binding()
        self.assertEqual(record["method"], "vrx@lb@server@binding")
        self.assertEqual(record["host"], "127.0.0.1")
        self.assertIn(record["port"], (self.rig.ports["A"], self.rig.ports["B"]))
        self.assertIs(record["ssl"], False)

    def test_clients_are_spread_by_fewest_clients_and_broadcasts_reach_both_back_ends(self):
        rig = self.rig = Rig("--policy", "connections")

        async def scenario():
            clients, names = [], []
            for i in range(4):
                record = rig.binding()
                ws = await websockets.connect(f"ws://127.0.0.1:{record['port']}/")
                clients.append(ws)
                await ws.send("whoami")
                names.append(await asyncio.wait_for(ws.recv(), TIMEOUT))
                # The next look-up must see this client counted.
                await asyncio.get_running_loop().run_in_executor(None, rig.wait_count, "client-connect", i + 1)
            self.assertEqual(sorted(names), ["A", "A", "B", "B"])
            await clients[0].send("broadcast:to everyone")
            for ws in clients:
                self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), "to everyone")
            for ws in clients:
                await ws.close()

        run(scenario())
        rig.wait_count("client-disconnect", 4)

    def test_back_end_path_without_the_secret_is_closed_and_nothing_it_sends_is_taken(self):
        rig = self.rig = Rig("--policy", "random")
        lb = rig.ports["balancer"]
        forged = [
            '{"method":"vrx@lb@server@data","guid":"evil"}',
            '{"method":"vrx@lb@server@binding","host":"evil.example","port":1,"ssl":false}',
            "vrx@lb@server@ready",
        ]
        header = '{"guid":"","channel":"","protocol":"","include":"","exclude":""}'
        forged.append("%03d%sinjected" % (len(header), header))

        async def scenario():
            record = rig.binding()
            victim = await websockets.connect(f"ws://127.0.0.1:{record['port']}/")
            for headers in ({}, {"Authorization": "Bearer wrong"}):
                async with websockets.connect(f"ws://127.0.0.1:{lb}/vrx@load_balancer_client",
                                              extra_headers=headers) as intruder:
                    for text in forged:
                        try:
                            await intruder.send(text)
                        except websockets.ConnectionClosed:
                            break
                    with self.assertRaises(websockets.ConnectionClosed):
                        await asyncio.wait_for(intruder.recv(), TIMEOUT)
                    self.assertEqual(intruder.close_code, 1008)
            with self.assertRaises(asyncio.TimeoutError):
                await asyncio.wait_for(victim.recv(), 0.5)
            await victim.close()

        run(scenario())
        self.assertEqual(rig.count("refused"), 2)
        for _ in range(20):
            self.assertIn(rig.binding()["port"], (rig.ports["A"], rig.ports["B"]))

    def test_a_back_end_that_stops_is_dropped(self):
        rig = self.rig = Rig("--policy", "random")
        rig.command("stop B")
        rig.wait_count("server-disconnect", 1)
        for _ in range(20):
            self.assertEqual(rig.binding()["port"], rig.ports["A"])
        rig.command("stop A")
        rig.wait_count("server-disconnect", 2)
        code, _, _ = rig.look_up()
        self.assertEqual(code, 404)


if __name__ == "__main__":
    unittest.main()
