# Daily maintenance. Node 1 runs this at the configured maintenance time
# through the command processor, in the data directory: it keeps the last
# 500 lines of every node's debug log and door log and notes the run in
# MAINT.LOG.
for log in debug.* doors.*; do
  [ -f "$log" ] || continue
  tail -n 500 "$log" >"$log.new" && mv "$log.new" "$log"
done
echo "maintenance run $(date '+%Y-%m-%d %H:%M:%S')" >>MAINT.LOG
