// A row's parse as the matcher hands it to the coder: its steps, the match held open before
// it and what follows it. It knows nothing of how steps are found or coded.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

namespace platform::png {

// A literal (length 1) or a match of `length` bytes at `distance`.
struct Step {
    unsigned length = 0;
    unsigned distance = 0;
};

// What follows a distinct row in the stream, which the row's last match may run on into.
struct After {
    unsigned copies = 0;  // distance of the row's copies that come next (0: none)
    unsigned band = 0;    // Up rows of zeros come next, as after every row a multiple of this
                          // many bytes before (0: not so)
};

// A match written just before a row that the row's first match may lengthen.
struct OpenMatch {
    unsigned length = 0;  // 0: none
    unsigned distance = 0;
};

}  // namespace platform::png
