#!/bin/sh
echo "Demo installer of Test Suite 1.1 started."
