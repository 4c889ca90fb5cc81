#!/bin/sh
# DOS Echo Demo - a DOS door. The command processor runs this .BAT with
# /bin/sh and the node number; dosdoor runs the DOS program under DOSBox
# with this door's directory as drive C: and the node's directory as D:,
# and gives it the node's drop file by its DOS path.
exec dosdoor -- 'C:\DOSDEMO.COM' 'D:\DOOR.SYS'
