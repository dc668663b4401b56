"""A recorder for the connector oracle: every request on any path is recorded and
answered 200 with one JSON body that the services' success envelopes share
("code", "ret_code", "error", "result", "data"), so that a connector or ccxt finishes
its call and the next one can begin. Nothing is checked here: the test compares what
a REST client and an official connector sent for the same call."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rest_fixture import Answer, RestFixture  # noqa: E402

BODY = json.dumps({"code": "200000", "ret_code": 0, "ret_msg": "OK", "retCode": 0, "error": [], "result": {},
                   "data": {}, "success": True})


class RecorderFixture(RestFixture):
    def respond(self, request):
        return Answer(200, BODY)


if __name__ == "__main__":
    RecorderFixture.main()
