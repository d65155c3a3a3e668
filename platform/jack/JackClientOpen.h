// Opening a JACK client beside clients of the same name on other JACK servers of the same user.
//
// libjack's handshake with the server goes through a socket the client binds while it opens,
// named after the client and the user alone (/dev/shm/jack_<client>_<uid>_0), not after the
// server. Two processes of one user that open clients of one name at the same moment, each on its
// own server, take that socket from each other: one open fails ("Cannot bind server to socket",
// "Cannot connect to server socket"), or an open succeeds with its notifications going to the
// other process, and the client's later requests (a port connection) fail. That happens where
// several servers run side by side: the test suites each start their own, and several copies of
// them run at once on one machine.
//
// OpenJackClient holds a lock of the user's (an flock on a file in libjack's folder, given back
// with the process) while jack_client_open runs, so the project's own programs never open side by
// side; and an open that fails with a communication error (JackServerError: a server answered
// but the handshake did not complete, as beside a program that does not take the lock) is tried
// again, a few times. Without a server (JackServerFailed) it fails at once, as jack_client_open.
#pragma once

#include <jack/jack.h>

jack_client_t* OpenJackClient(const char* szName, jack_options_t options, jack_status_t* pStatus);
