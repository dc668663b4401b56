"""Many WebSocket clients at once against our server (vrx_ws_server_tool as an echo
server), driven by the load tool: every message comes back, none lost or out of
order, every connection's end is reported once, and once the clients have left the
server's heap and threads are back at their idle level.

Small size (./test.sh): 50 clients x 50 messages; full size (scripts/load.sh):
1,000 x 1,000. Throughput and peak memory are printed, not asserted.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_support import (FULL, Events, PeakRSS, Server, echo_load, figures, load_average,  # noqa: E402
                          raise_file_limit, server_stats)

CLIENTS, MESSAGES = (1000, 1000) if FULL else (50, 50)
# What the heap may hold above its idle level once everyone left: the allocator's own
# bookkeeping and tables the server sizes once, never a share of the connections (an
# ended connection kept alive holds about 23 KB: 1.1 MB over the 50 clients of the
# small size). Unreachable leaks are LeakSanitizer's to find.
HEAP_SLACK = 512 * 1024


class EchoLoad(unittest.TestCase):
    def setUp(self):
        raise_file_limit()
        # Ended connections are freed on the clean-up timer's next tick; once a second
        # here, so that the test need not wait a minute for it.
        self.server = Server("--free-interval", "1")
        assert self.server.error is None, self.server.error
        self.events = Events(self.server)

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0)

    def test_every_message_is_echoed_in_order_and_the_server_returns_to_idle(self):
        port = self.server.port
        # A first small round builds what the server creates once (tables, thread
        # stacks kept by the C library), so that "idle" means idle after use.
        warm = echo_load(port, 10, 10)
        self.assertEqual(warm["lost"], 0, warm)
        self.assertTrue(self.events.wait_all_gone())
        idle = server_stats(port)

        peak = PeakRSS(self.server.proc.pid)
        run = echo_load(port, CLIENTS, MESSAGES)
        peak_kib = peak.stop()
        self.assertEqual(run["opened"], CLIENTS, run)
        self.assertEqual(run["lost"], 0, run)
        self.assertEqual(run["reordered"], 0, run)
        self.assertEqual(run["messages"], CLIENTS * MESSAGES, run)

        self.assertTrue(self.events.wait_all_gone(timeout=120), "a connection's end was never reported")
        gone = self.events.disconnects()
        self.assertEqual(set(gone.values()), {1}, "every connection's end is reported exactly once")
        self.assertEqual(set(gone), set(self.events.connected()))

        after = self.stats_once_settled(port, idle)
        self.assertLessEqual(after["threads"], idle["threads"], (idle, after))
        self.assertLessEqual(after["heap"], idle["heap"] + HEAP_SLACK, (idle, after))
        figures("echo", clients=CLIENTS, messages_each=MESSAGES, echoed=run["messages"], lost=run["lost"],
                reordered=run["reordered"], seconds=run["seconds"], rate=run["rate"],
                idle_heap=idle["heap"], after_heap=after["heap"], idle_rss_kib=idle["rss_kib"],
                peak_rss_kib=peak_kib, after_rss_kib=after["rss_kib"], idle_threads=idle["threads"],
                after_threads=after["threads"], load_average=load_average())

    def stats_once_settled(self, port, idle, timeout=10):
        """The server's figures once it is back at idle, or as they are when the time is up."""
        end = time.time() + timeout
        while True:
            after = server_stats(port)
            if (after["heap"] <= idle["heap"] + HEAP_SLACK and after["threads"] <= idle["threads"]) \
                    or time.time() > end:
                return after
            time.sleep(0.25)


if __name__ == "__main__":
    unittest.main()
