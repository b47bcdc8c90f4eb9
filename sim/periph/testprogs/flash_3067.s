; Programs and verifies one 32-byte unit of the H8/3067F/3068F flash with the chip's
; program/program-verify procedure (20 MHz: 10-state wait passes of 0.5 us, 8-state pulse
; passes of 0.4 us), the watchdog armed around every pulse by password word writes, then sends
; 'S' (verified) or 'F' (attempt limit) on SCI channel 1 and sleeps. Runs from on-chip RAM in
; advanced mode. Data: D[i] = i XOR 0x5A, for the unit at flash address UNIT.
;
; Assembly-time variants (--defsym), each breaking one rule of the procedure:
;   a figure: SWE_PASSES, PSU_PASSES, SHORT, LONG, P_CLEAR_PASSES, PSU_CLEAR_PASSES, PV_PASSES,
;   SETTLE_PASSES, PV_CLEAR_PASSES, SWE_CLEAR_PASSES, MAX_ATTEMPTS, UNIT_BYTES, DUMMY;
;   a flag: WRITE_DESCENDING, WORD_WRITES, NO_WATCHDOG, BYTE_WATCHDOG (byte writes to TCSR,
;   which the chip ignores), PV_DURING_P, READ_OUTSIDE_PV, SWE_CLEAR_READ (reads the flash
;   after SWE is cleared), RTS_IN_PULSE, RTS_IN_VERIFY, RUNAWAY (never clears P: the watchdog
;   must end it).
        .h8300h
        .section .text
        .global _start

FLMCR1  = 0xFEE030
TCSR    = 0xFFFF8C
SSR1    = 0xFFFFBC
TDR1    = 0xFFFFBB
UNIT    = 0x1000
DATA    = 0xFFF800              ; D: the data to program, 32 bytes
REPROG  = 0xFFF820              ; X: the bytes written at the next attempt, 32 bytes
SWE = 6
PSU = 4
PV  = 2
P   = 0

        .macro DEFAULT name, value
        .ifndef \name
        .set    \name, \value
        .endif
        .endm

        DEFAULT SWE_PASSES, 20          ; 10 us
        DEFAULT PSU_PASSES, 100         ; 50 us
        DEFAULT SHORT, 300              ; 120 us, attempts 1-4
        DEFAULT LONG, 1000              ; 400 us, attempts 5-404
        DEFAULT P_CLEAR_PASSES, 20      ; 10 us
        DEFAULT PSU_CLEAR_PASSES, 20    ; 10 us
        DEFAULT PV_PASSES, 8            ; 4 us
        DEFAULT SETTLE_PASSES, 4        ; 2 us
        DEFAULT PV_CLEAR_PASSES, 8      ; 4 us
        DEFAULT SWE_CLEAR_PASSES, 200   ; 100 us
        DEFAULT MAX_ATTEMPTS, 404
        DEFAULT UNIT_BYTES, 32
        DEFAULT DUMMY, 0xFF

; A wait of \passes passes of 10 states, in line; none for 0. Uses r6.
        .macro WAIT passes
        .if \passes
        sub.w   r6,r6
.Lw\@:  inc.w   #1,r6
        cmp.w   #\passes,r6
        blo     .Lw\@
        .endif
        .endm

; Watchdog: word writes to 0xFFFF8C with the password in the upper byte.
        .macro WDT value
        .ifndef NO_WATCHDOG
        .ifdef BYTE_WATCHDOG
        mov.b   #(\value & 0xFF),r3l
        mov.b   r3l,@TCSR:8
        .else
        mov.w   #\value,r3
        mov.w   r3,@TCSR:16
        .endif
        .endif
        .endm

_start:
        mov.l   #0xFFFF00,er7
        mov.l   #DATA,er0
        mov.l   #REPROG,er1
        sub.b   r2l,r2l
fill:   mov.b   r2l,r3l
        xor.b   #0x5A,r3l
        mov.b   r3l,@er0
        mov.b   r3l,@er1
        adds    #1,er0
        adds    #1,er1
        inc.b   r2l
        cmp.b   #32,r2l
        bne     fill

        mov.l   #FLMCR1,er4
        bset    #SWE,@er4
        WAIT    SWE_PASSES
        sub.w   e6,e6                   ; e6: attempt count n
attempt:
        inc.w   #1,e6
        sub.w   e5,e5                   ; e5: reprogram needed m
        mov.l   #REPROG,er0             ; write X to the unit
        mov.l   #UNIT,er1
        mov.w   #UNIT_BYTES,r5
        .ifdef WRITE_DESCENDING
        add.l   #UNIT_BYTES-1,er0
        add.l   #UNIT_BYTES-1,er1
        .endif
write:
        .ifdef WORD_WRITES
        mov.w   @er0+,r3
        mov.w   r3,@er1
        adds    #2,er1
        dec.w   #2,r5
        .else
        .ifdef WRITE_DESCENDING
        mov.b   @er0,r3l
        mov.b   r3l,@er1
        subs    #1,er0
        subs    #1,er1
        .else
        mov.b   @er0+,r3l
        mov.b   r3l,@er1
        adds    #1,er1
        .endif
        dec.w   #1,r5
        .endif
        bne     write
        .ifdef RTS_IN_PULSE
        jsr     @nothing
        .endif
        mov.w   #SHORT,r5               ; pulse length: short for attempts 1-4
        cmp.w   #4,e6
        bls     1f
        mov.w   #LONG,r5
1:      WDT     0x5A00                  ; TCNT = 0
        WDT     0xA57F                  ; watchdog mode, TME, clock / 4096
        bset    #PSU,@er4
        WAIT    PSU_PASSES
        sub.w   r6,r6
        bset    #P,@er4
        .ifdef RUNAWAY
        bra     .                       ; a program that never clears P
        .endif
        .ifdef PV_DURING_P
        bset    #PV,@er4
        bclr    #PV,@er4
        .endif
pulse:  inc.w   #1,r6                   ; 8 states per pass
        cmp.w   r5,r6
        blo     pulse
        bclr    #P,@er4
        WAIT    P_CLEAR_PASSES
        bclr    #PSU,@er4
        WAIT    PSU_CLEAR_PASSES
        WDT     0xA51F                  ; TME off

        bset    #PV,@er4                ; program-verify
        WAIT    PV_PASSES
        mov.l   #DATA,er0
        mov.l   #UNIT,er1
        mov.l   #REPROG,er2
        mov.w   #32,r5
verify: mov.b   #DUMMY,r3l
        mov.b   r3l,@er1                ; dummy write
        .ifdef RTS_IN_VERIFY
        jsr     @nothing
        .endif
        WAIT    SETTLE_PASSES
        mov.b   @er1,r3l                ; V
        mov.b   @er0,r3h                ; D
        cmp.b   r3h,r3l
        beq     2f
        mov.w   #1,e5
2:      not.b   r3l
        or.b    r3h,r3l                 ; X = D OR NOT V
        mov.b   r3l,@er2
        adds    #1,er0
        adds    #1,er1
        adds    #1,er2
        dec.w   #1,r5
        bne     verify
        bclr    #PV,@er4
        WAIT    PV_CLEAR_PASSES
        .ifdef READ_OUTSIDE_PV
        mov.b   @UNIT:24,r3l
        .endif

        mov.w   e5,e5
        beq     3f
        cmp.w   #MAX_ATTEMPTS,e6
        bhs     failed
        jmp     @attempt
3:      mov.b   #'S',r2l
        bra     done
failed: mov.b   #'F',r2l
done:   bclr    #SWE,@er4
        WAIT    SWE_CLEAR_PASSES
        .ifdef SWE_CLEAR_READ
        mov.b   @UNIT:24,r3l
        .endif

        mov.l   #SSR1,er1
        mov.l   #TDR1,er0
4:      btst    #7,@er1                 ; TDRE
        beq     4b
        mov.b   r2l,@er0
        bclr    #7,@er1
5:      btst    #2,@er1                 ; TEND
        beq     5b
        sleep

nothing:
        rts
