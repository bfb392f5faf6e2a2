#!/usr/bin/env python3
"""Writes the corpus as mail: each .eml holds PER_MAIL corpus files as base64 attachments
(Python's email module). Also writes OUT_DIR.planted: the mails holding a planted file.

    make_mail.py CORPUS_DIR PLANTED_LIST OUT_DIR PER_MAIL
"""

import os
import shutil
import sys
from email.message import EmailMessage


def main():
    corpus, planted_list, out_dir, per_mail = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs)
    planted = {os.path.abspath(p) for p in open(planted_list).read().split()}
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    infected = []
    for n, at in enumerate(range(0, len(files), per_mail)):
        group = files[at:at + per_mail]
        msg = EmailMessage()
        msg["From"] = "sender@example.org"
        msg["To"] = "user@example.org"
        msg["Subject"] = "files %d" % n
        msg.set_content("The files you asked for.\n")
        for path in group:
            with open(path, "rb") as f:
                msg.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                                   filename=os.path.basename(path))
        out = os.path.join(out_dir, "m%04d.eml" % n)
        with open(out, "wb") as f:
            f.write(bytes(msg))
        if any(os.path.abspath(p) in planted for p in group):
            infected.append(out)
    with open(out_dir + ".planted", "w") as f:
        f.write("".join(p + "\n" for p in infected))
    print("%d mails of %d files" % ((len(files) + per_mail - 1) // per_mail, len(files)))


if __name__ == "__main__":
    main()
