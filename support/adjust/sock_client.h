/* The client of the communication daemon's TCP port: one connection per
 * process to port 35586 of the local host, requests wrapped in
 * `DaemonPacket` frames, one reply read per request.
 *
 * Exported by libvexa-gapvrk5120 and linked into the programs that talk to
 * the daemon. Every call is bounded in time: a daemon that stalls makes the
 * call fail as for a dropped connection. Nothing is printed. */
#ifndef VEXA_SOCK_CLIENT_H
#define VEXA_SOCK_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The key "pcp" that opens every frame (with a terminating zero). */
extern const char Packet_Key[4];

/* 0 when a connection exists or was made now, -1 when it failed. */
int sock_open(void);
/* Closes the connection if there is one; always -1. */
int sock_close(void);
/* sock_close, then sock_open. */
int sock_reopen(void);

/* Sends `*len` payload bytes in one frame. `*len` receives the bytes sent,
 * header included, or 0. 0 when sent (or nothing to send: a count of 0 or
 * less, or above 1024), -1 without a connection or when the send failed. */
int sock_write(const void* payload, int* len);

/* Reads one reply frame into `dst`, whose capacity is `*size`; `*size`
 * receives the payload bytes stored, or 0. 0 for a data reply (a payload
 * larger than the capacity is read and dropped) or an unusable reply, the
 * result byte of a result packet, -1 without a connection or when the
 * receive failed. */
int sock_read(void* dst, int* size);

/* Sends a request, reconnecting once when there is no connection, and
 * drops its reply: 0 when the request went out, 1 when nothing was sent. */
int sock_write_abandon_reply(const void* payload, int* len);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_SOCK_CLIENT_H */
