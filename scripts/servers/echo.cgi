#!/bin/sh
# Answers a form POST with the data it received, as "received: DATA" and a line feed.
printf 'Content-Type: text/plain\r\n\r\n'
printf 'received: '
head -c "${CONTENT_LENGTH:-0}"
printf '\n'
