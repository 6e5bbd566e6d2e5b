#pragma once

// "zmqsrc": a GStreamer source that receives a gateway's encoded video over a ZeroMQ SUB socket.
//
// Every message part that the gateway publishes is a chunk of the byte stream (MPEG-TS as the
// gateways send it); the chunks are pushed downstream in the order received, without copying, and
// the decoder that follows finds the format. Properties:
//   endpoint  ZeroMQ endpoint to connect to, for example "tcp://10.0.0.5:5555"
//   is-live   behave as a live source (time format, buffers stamped with the running time)
// Stopping never waits for the publisher: a silent or vanished gateway does not block a state change.
// A publisher is held back rather than buffered: at most 32 messages wait in the socket, and a
// message beyond 8 MiB ends the publisher's connection unread (the pipeline's watchdog restarts a
// stream that stays silent).

#include <gst/gst.h>

// Makes "zmqsrc" known to gst_element_factory_make and gst_parse_launch. Call once after gst_init;
// later calls do nothing. Returns whether the element is registered.
bool selvanoRegisterZmqSrc();
