"""An SMTP next hop for the report tests (aiosmtpd): refuses with 550 every
recipient whose local part begins with "refused", takes the others, and
appends one line per accepted message to OUT: the envelope sender, a tab
and the accepted recipients joined by commas.

usage: refusing_peer.py HOST PORT OUT
"""
import asyncio
import sys

from aiosmtpd.controller import Controller


class Handler:
    def __init__(self, out):
        self.out = out

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].lower().startswith("refused"):
            return "550 5.1.1 no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with open(self.out, "a") as f:
            f.write("%s\t%s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos)))
        return "250 OK"


def main():
    host, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    controller = Controller(Handler(out), hostname=host, port=port)
    controller.start()
    print("ready", flush=True)
    try:
        asyncio.get_event_loop().run_forever()
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
