// A small X session manager (XSMP, over ICE) for the end-to-end tests. It
// prints the SESSION_MANAGER address, then takes commands on stdin: "save"
// asks every client to save for a shutdown, "checkpoint" asks only for the
// state a restart would need (no shutdown, no user data), "die" ends the
// session; the end of its input ends it. It reports
// what the clients do on stdout, one line each: "registered", "save-done 1",
// "restart-hint N", "closed".
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<SmsConn> clients;
// Filled on accept. A closed connection's entry becomes null and is not erased, because
// closeConnection can run inside main's loop over this vector, where erasing would invalidate the
// loop's reference.
std::vector<IceConn> connections;

// Flushed at each line: output to a pipe is otherwise held in a buffer, and a test waiting for the
// line would not see it.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Accepts a client under a newly generated id even if it offers one from an earlier session. Both
// id strings are freed here.
Status registerClient(SmsConn conn, SmPointer, char* previousId) {
    std::free(previousId);
    char* id = SmsGenerateClientID(conn);
    SmsRegisterClientReply(conn, id);
    std::free(id);
    clients.push_back(conn);
    say("registered");
    return 1;
}

void interactRequest(SmsConn conn, SmPointer, int) {
    SmsInteract(conn);
    say("interact");
}
void interactDone(SmsConn, SmPointer, Bool) {}
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void phase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}
void saveYourselfDone(SmsConn, SmPointer, Bool success) {
    say("save-done " + std::to_string(int(success)));
}
// The IceConn is fetched first, while conn still exists, since SmsCleanUp frees conn. With
// shutdown negotiation off, IceCloseConnection closes without asking the peer.
void closeConnection(SmsConn conn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    for (auto& c : connections)
        if (c == ice)
            c = nullptr;
    say("closed");
}
// Reports the restart style alone, whose value is a single byte: SmRestartNever gives
// "restart-hint 3". The properties and their array belong to this callback, so each is freed
// whatever its name.
void setProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(props[i]->name, SmRestartStyleHint) == 0 && props[i]->num_vals > 0 &&
            props[i]->vals[0].length > 0)
            say("restart-hint " +
                std::to_string(int(static_cast<unsigned char*>(props[i]->vals[0].value)[0])));
        SmFreeProperty(props[i]);
    }
    std::free(props);
}
void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}
// setProperties stores nothing, so the reply is an empty list; a client waiting for it still gets
// an answer.
void getProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

// The mask tells libSM which callbacks are set, so one added below needs its bit here too. No
// manager data is set, which is why the callbacks ignore their SmPointer.
Status newClient(SmsConn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = phase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    return 1;
}

Bool anyHost(char*) {
    return True; // the test's own clients, on a local socket
}

} // namespace

int main() {
    char error[256] = "";
    if (!SmsInitialize("vexaphone-test", "1.0", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], anyHost);
        char* id = IceGetListenConnectionString(listeners[i]);
        // Only local sockets go into the address and the poll set; a listener whose id begins with
        // "tcp/" is left out.
        if (std::strncmp(id, "local/", 6) == 0)
            local.push_back(listeners[i]);
        std::free(id);
    }
    char* address = IceComposeNetworkIdList(int(local.size()), local.data());
    say(std::string("SESSION_MANAGER=") + address);
    std::free(address);

    for (;;) {
        // The order matters: stdin, the listeners, then the live connections. The loops after poll
        // walk it again with n.
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (IceListenObj l : local)
            fds.push_back({IceGetListenConnectionNumber(l), POLLIN, 0});
        for (IceConn c : connections)
            if (c)
                fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            return 1;
        // Tests for any event, not POLLIN alone: a closed pipe may report only a hang-up, and
        // fgets must run to see the end.
        if (fds[0].revents) {
            char line[64] = "";
            if (!std::fgets(line, sizeof line, stdin)) {
                IceFreeListenObjs(count, listeners); // takes the sockets out of /tmp/.ICE-unix
                return 0;
            }
            for (SmsConn client : clients) {
                // Compares prefixes because fgets keeps the newline. A line that matches no
                // command is ignored.
                if (std::strncmp(line, "save", 4) == 0)
                    SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleAny, False);
                else if (std::strncmp(line, "checkpoint", 10) == 0)
                    SmsSaveYourself(client, SmSaveLocal, False, SmInteractStyleNone, False);
                else if (std::strncmp(line, "die", 3) == 0)
                    SmsDie(client);
            }
        }
        // With one listener and two connections, fds has 4 entries: n starts at 1, is 2 after the
        // listener and 4 after both connections. A connection accepted in this pass comes last in
        // the vector, finds n at the end and waits for the next poll.
        std::size_t n = 1;
        for (IceListenObj l : local) {
            if (fds[n++].revents) {
                IceAcceptStatus status;
                if (IceConn c = IceAcceptConnection(l, &status)) {
                    // An accepted connection is still pending; its handshake is carried through
                    // here, before it joins the others.
                    while (IceConnectionStatus(c) == IceConnectPending)
                        IceProcessMessages(c, nullptr, nullptr);
                    connections.push_back(c);
                }
            }
        }
        for (IceConn& c : connections) {
            if (!c)
                continue;
            if (n < fds.size() && fds[n].fd == IceConnectionNumber(c) && fds[n++].revents) {
                // An I/O error means the peer went away without a proper close, as when its
                // process is killed, so closeConnection has not reported it and the entry is
                // cleared here.
                if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) {
                    IceSetShutdownNegotiation(c, False);
                    IceCloseConnection(c);
                    c = nullptr;
                    say("closed");
                }
            }
        }
    }
}
