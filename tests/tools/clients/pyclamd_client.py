"""Drives a daemon through Debian's pyclamd and prints what the library returns, one line per
call, in a form that two daemons on the same signatures answer alike: results as JSON with sorted
keys, the version reduced to its fields, errors by their class. (An empty stream is left out:
the library sends the ending zero length twice, and whether the second one meets a closed
connection is a race with either daemon.)

Usage: pyclamd_client.py SOCKET CLEAN_FILE INFECTED_FILE FOLDER MISSING_PATH STREAM_FILE
(STREAM_FILE holds the bytes scanned as a stream: the infected sample.)
"""
import json
import sys

import pyclamd

socket_path, clean, infected, folder, missing, stream_file = sys.argv[1:7]
with open(stream_file, "rb") as f:
    infected_bytes = f.read()
daemon = pyclamd.ClamdUnixSocket(filename=socket_path, timeout=60)


def version_shape(text):
    # The program's name and version differ by design; the fields after them are what clients
    # split the reply into.
    fields = text.split("/")
    if len(fields) == 3 and fields[1].isdigit() and fields[2]:
        return "VERSION/DBVERSION/DBDATE"
    if len(fields) == 1 and text and "\n" not in text:
        return "VERSION"
    return "unexpected: " + text


def show(label, call):
    try:
        result = call()
    except Exception as error:  # the class says what failed; its text names the socket
        result = {"raised": type(error).__name__}
    print(label + ": " + json.dumps(result, sort_keys=True))


show("ping", daemon.ping)
show("version", lambda: version_shape(daemon.version()))
show("scan_file clean", lambda: daemon.scan_file(clean))
show("scan_file infected", lambda: daemon.scan_file(infected))
show("scan_file missing", lambda: daemon.scan_file(missing))
show("scan_file folder", lambda: daemon.scan_file(folder))
show("contscan_file folder", lambda: daemon.contscan_file(folder))
show("multiscan_file folder", lambda: daemon.multiscan_file(folder))
show("allmatchscan folder", lambda: daemon.allmatchscan(folder))
show("scan_stream infected", lambda: daemon.scan_stream(infected_bytes))
show("scan_stream clean", lambda: daemon.scan_stream(b"nothing to see here" * 1000))
