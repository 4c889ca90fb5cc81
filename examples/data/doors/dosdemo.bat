#!/bin/sh
# DOS Echo Demo - a DOS door. The command processor runs this .BAT with
# /bin/sh and the node number; dosdoor runs the DOS program under DOSBox
# with the data directory as drive C: and gives it the node's drop file
# by its DOS path.
exec dosdoor -- 'C:\DOORS\DOSDEMO.COM' "C:\\NODE$1\\DOOR.SYS"
