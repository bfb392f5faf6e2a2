#pragma once
// MIME mail and mbox mailboxes, read with GMime: every leaf part (attachment or body) is a
// member, its transfer encoding (base64, quoted-printable, uuencode) decoded; a part named by
// a file name keeps it, others are named by their part number ("1", "2.1", ...). In a mailbox
// every name starts with the message's number ("msg3/..."). Text bodies that carry uuencoded
// files are opened as members in turn.

#include <string_view>

#include "kernel/containers/member_sink.h"

namespace tarvenor::containers {

// Returns true iff head starts with a block of mail header lines ("Name: value" and folded
// continuations, up to an empty line or the end of head) that holds at least two fields, one
// of them a field every mail carries (From, To, Subject, Date, Message-ID, Received, ...).
bool LooksLikeMail(std::string_view head);

// Returns true iff head starts with an mbox "From " line followed by a mail header line.
bool LooksLikeMbox(std::string_view head);

// Walks the parts of the message (mbox false) or of every message of the mailbox in bytes.
// A message GMime finds truncated or malformed makes the container damaged. Returns false once
// the walk must end.
bool WalkMail(std::string_view bytes, bool mbox, MemberSink& sink);

}  // namespace tarvenor::containers
