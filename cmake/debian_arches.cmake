# The ARM architectures of Debian (and Raspberry Pi OS) that the Linux programs are built for with
# Debian's cross compilers, and how this machine runs their programs: qemu-user (package
# qemu-user-static), started explicitly, so no binfmt registration is needed, on the
# architecture's own Debian libraries (libc6:<arch>, libstdc++6:<arch>, libgcc-s1:<arch> in
# /lib/<triplet>, the ones the package depends on), with / as the programs' root. Not on the
# cross compiler's copies in /usr/<triplet>: with bookworm's libc6-arm64-cross and
# libc6-armhf-cross (2.36-8cross1) under qemu-user 7.2, creating a thread hangs (arm64) or
# crashes (armhf); with libc6:arm64 and libc6:armhf 2.36-9+deb12u15 it works.
#   arm64  64-bit ARMv8: Raspberry Pi 3, 4, 5 and Zero 2 W with a 64-bit OS
#   armhf  32-bit ARMv7 with hardware floating point: Raspberry Pi 2 and later with a 32-bit OS
# Per Debian architecture: the GNU triplet of its cross compilers, CMAKE_SYSTEM_PROCESSOR, and the
# qemu-user program.
set(vexlo_arch_arm64 aarch64-linux-gnu aarch64 qemu-aarch64-static)
set(vexlo_arch_armhf arm-linux-gnueabihf arm qemu-arm-static)

# Sets `triplet_out` and `emulator_out` (the command that runs one of its programs here, as a
# list) for the Debian architecture `arch`.
function(vexlo_debian_arch arch triplet_out emulator_out)
  if(NOT DEFINED vexlo_arch_${arch})
    message(FATAL_ERROR "No cross build for the Debian architecture '${arch}' (arm64, armhf)")
  endif()
  list(GET vexlo_arch_${arch} 0 triplet)
  list(GET vexlo_arch_${arch} 2 qemu)
  set(${triplet_out} ${triplet} PARENT_SCOPE)
  set(${emulator_out} ${qemu} -L / PARENT_SCOPE)
endfunction()
