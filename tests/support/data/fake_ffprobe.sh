#!/bin/sh
# Stands in for ffprobe: prints a fixed duration as ffprobe formats it.
echo "12.345000"
