# Sourced by the benchmark scripts: CPU nanoseconds and voluntary context switches (each one a
# wake-up) of all the threads of process $1. schedstat is precise where utime/stime tick in
# 10 ms. %.0f, not %d: mawk caps %d at 2^31 - 1.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{sum += $1} END {printf "%.0f", sum}'; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ {sum += $2} END {printf "%.0f", sum}'; }
