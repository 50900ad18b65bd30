#!/usr/bin/python3
# An independent MIME peer for the tests: Python's email package.
#   mime_peer.py parse   raw message on stdin; JSON description on stdout
#   mime_peer.py build   JSON description on stdin; raw message on stdout
import base64
import json
import sys
from email import message_from_bytes, policy
from email.message import EmailMessage


def describe(raw):
    msg = message_from_bytes(raw, policy=policy.default)
    out = {
        "subject": str(msg["Subject"] or ""),
        "to": [[a.display_name, a.addr_spec] for a in (msg["To"].addresses if msg["To"] else [])],
        "cc": [[a.display_name, a.addr_spec] for a in (msg["Cc"].addresses if msg["Cc"] else [])],
        "defects": sorted({type(d).__name__ for part in msg.walk() for d in part.defects}),
        "longest_line": max((len(line) for line in raw.split(b"\r\n")), default=0),
        "parts": [],
    }
    for part in msg.walk():
        if part.is_multipart():
            continue
        out["parts"].append({
            "filename": part.get_filename() or "",
            "type": part.get_content_type(),
            "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    return out


def build(spec):
    msg = EmailMessage()
    msg["From"] = spec["from"]
    msg["To"] = spec["to"]
    if spec.get("cc"):
        msg["Cc"] = spec["cc"]
    msg["Subject"] = spec["subject"]
    msg.set_content(spec["body"])
    for a in spec.get("attachments", []):
        maintype, subtype = a["type"].split("/")
        msg.add_attachment(base64.b64decode(a["data"]), maintype=maintype, subtype=subtype,
                           filename=a["filename"])
    return msg.as_bytes(policy=policy.default.clone(linesep="\r\n"))


def main():
    data = sys.stdin.buffer.read()
    if sys.argv[1] == "parse":
        sys.stdout.write(json.dumps(describe(data)))
    else:
        sys.stdout.buffer.write(build(json.loads(data)))


main()
