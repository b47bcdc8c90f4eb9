; Programs and verifies one 128-byte unit of the H8/3664F flash with the chip's
; program/program-verify procedure at the chip's times (16 MHz: 10-state wait passes of
; 0.625 us, 8-state pulse passes of 0.5 us), additional programming in attempts 1-5 and the
; watchdog armed around every pulse; then sends 'S' or 'F' on SCI3 and sleeps. Normal mode,
; loaded at 0xF780. Data: D[i] = i XOR 0x5A, for the unit at flash address UNIT.
;
; Assembly-time variants (--defsym), each breaking one rule of the procedure:
;   a figure: SWE_PASSES, PSU_PASSES, SHORT, LONG, EXTRA, P_CLEAR_PASSES, PSU_CLEAR_PASSES,
;   PV_PASSES, SETTLE_PASSES, PV_CLEAR_PASSES, SWE_CLEAR_PASSES, MAX_ATTEMPTS, UNIT_BYTES,
;   DUMMY, ADD_ATTEMPTS;
;   a flag: SWE_NO_WAIT (SWE set just before the first write), WRITE_DESCENDING, WORD_WRITES,
;   ADD_DATA_IS_D (additional data = the data, not the bits just programmed), ADD_PARTIAL
;   (additional data leaves out bit 0 of every byte), NO_WATCHDOG,
;   PV_DURING_P, FLSHE_OFF, READ_OUTSIDE_PV, SWE_CLEAR_READ (reads the flash after SWE is
;   cleared), RTS_IN_VERIFY, RTS_IN_PULSE, RUNAWAY (never clears P: the watchdog must end it).
        .h8300hn
        .section .text
        .global _start

FLMCR1  = 0xFF90
FENR    = 0xFF9B
SSR     = 0xFFAC
TDR     = 0xFFAB
TCSRWD  = 0xFFC0
TCWD    = 0xFFC1
TMWD    = 0xFFC2
UNIT    = 0x2000
DATA    = 0xFB80                ; D, X, Y: 128 bytes each
REPROG  = 0xFC00
ADDDATA = 0xFC80
SWE = 6
PSU = 4
PV  = 2
P   = 0

        .macro DEFAULT name, value
        .ifndef \name
        .set    \name, \value
        .endif
        .endm

        DEFAULT SWE_PASSES, 2           ; 1.25 us (1 us)
        DEFAULT PSU_PASSES, 82          ; 51.25 us (50 us)
        DEFAULT SHORT, 60               ; 30 us, attempts 1-6
        DEFAULT LONG, 400               ; 200 us, attempts 7-1000
        DEFAULT EXTRA, 20               ; 10 us, additional programming
        DEFAULT P_CLEAR_PASSES, 8       ; 5 us
        DEFAULT PSU_CLEAR_PASSES, 8     ; 5 us
        DEFAULT PV_PASSES, 7            ; 4.375 us (4 us)
        DEFAULT SETTLE_PASSES, 4        ; 2.5 us (2 us)
        DEFAULT PV_CLEAR_PASSES, 4      ; 2.5 us (2 us)
        DEFAULT SWE_CLEAR_PASSES, 160   ; 100 us
        DEFAULT MAX_ATTEMPTS, 1000
        DEFAULT UNIT_BYTES, 128
        DEFAULT DUMMY, 0xFF
        DEFAULT ADD_ATTEMPTS, 5

; A wait of \passes passes of 10 states, in line; none for 0. Uses r6.
        .macro WAIT passes
        .if \passes
        sub.w   r6,r6
.Lw\@:  inc.w   #1,r6
        cmp.w   #\passes,r6
        blo     .Lw\@
        .endif
        .endm

; r0 = source, r1 = first flash byte to write, r2 = bytes.
        .macro SETUP from
        mov.w   #\from,r0
        mov.w   #UNIT,r1
        mov.w   #UNIT_BYTES,r2
        .ifdef WRITE_DESCENDING
        add.w   #UNIT_BYTES-1,r0
        add.w   #UNIT_BYTES-1,r1
        .endif
        .endm

; Writes r2 bytes from r0 to the flash at r1.
        .macro WRITE_LOOP
.Lwl\@:
        .ifdef WORD_WRITES
        mov.w   @er0+,r3
        mov.w   r3,@er1
        adds    #2,er1
        dec.w   #2,r2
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
        dec.w   #1,r2
        .endif
        bne     .Lwl\@
        .endm

; One programming pulse of r5 passes of 8 states, the watchdog armed around it. In line: a
; subroutine's return would fall between the flash writes and the clearing of P.
        .macro PULSE
        .ifndef NO_WATCHDOG
        mov.b   #0x5A,r3l
        mov.b   r3l,@TCSRWD:16
        mov.b   #0xFF,r3l
        mov.b   r3l,@TMWD:16
        mov.b   #0xF2,r3l
        mov.b   r3l,@TCWD:16
        mov.b   #0xA4,r3l
        mov.b   r3l,@TCSRWD:16
        .endif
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
.Lp\@:  inc.w   #1,r6
        cmp.w   r5,r6
        blo     .Lp\@
        bclr    #P,@er4
        WAIT    P_CLEAR_PASSES
        bclr    #PSU,@er4
        WAIT    PSU_CLEAR_PASSES
        .ifndef NO_WATCHDOG
        mov.b   #0xA0,r3l
        mov.b   r3l,@TCSRWD:16
        .endif
        .endm

_start:
        mov.w   #0xFF80,r7
        .ifdef FLSHE_OFF
        bclr    #7,@FENR:8
        .endif
        mov.w   #DATA,r0
        mov.w   #REPROG,r1
        sub.b   r2l,r2l
fill:   mov.b   r2l,r3l
        xor.b   #0x5A,r3l
        mov.b   r3l,@er0
        mov.b   r3l,@er1
        adds    #1,er0
        adds    #1,er1
        inc.b   r2l
        cmp.b   #128,r2l
        bne     fill

        mov.w   #FLMCR1,r4
        sub.w   e6,e6                   ; e6: attempt count n
        .ifdef SWE_NO_WAIT
        inc.w   #1,e6
        sub.w   e5,e5
        SETUP   REPROG
        bset    #SWE,@er4
        bra     write_x
        .else
        bset    #SWE,@er4
        WAIT    SWE_PASSES
        .endif
attempt:
        inc.w   #1,e6
        sub.w   e5,e5                   ; e5: reprogram needed m
        SETUP   REPROG
write_x:
        WRITE_LOOP                      ; write X
        .ifdef RTS_IN_PULSE
        jsr     @nothing
        .endif
        mov.w   #SHORT,r5
        cmp.w   #6,e6
        bls     1f
        mov.w   #LONG,r5
1:      PULSE

        bset    #PV,@er4
        WAIT    PV_PASSES
        mov.w   #DATA,r0
        mov.w   #UNIT,r1
        mov.w   #REPROG,r2
        mov.w   #ADDDATA,r5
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
2:
        .ifdef ADD_DATA_IS_D
        mov.b   r3h,@er5                ; Y = D
        .else
        mov.b   @er2,r6l                ; X written in this attempt
        or.b    r3l,r6l
        .ifdef ADD_PARTIAL
        or.b    #0x01,r6l               ; bit 0 never gets its additional pulse
        .endif
        mov.b   r6l,@er5                ; Y = X OR V
        .endif
        not.b   r3l
        or.b    r3h,r3l
        mov.b   r3l,@er2                ; X = D OR NOT V
        adds    #1,er0
        adds    #1,er1
        adds    #1,er2
        adds    #1,er5
        cmp.w   #UNIT+128,r1
        bne     verify
        bclr    #PV,@er4
        WAIT    PV_CLEAR_PASSES
        .ifdef READ_OUTSIDE_PV
        mov.b   @UNIT:16,r3l
        .endif

        cmp.w   #ADD_ATTEMPTS,e6        ; additional programming
        bhi     4f
        SETUP   ADDDATA
        WRITE_LOOP
        mov.w   #EXTRA,r5
        PULSE
4:      mov.w   e5,e5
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
        mov.b   @UNIT:16,r3l
        .endif

        mov.w   #SSR,r1
5:      btst    #7,@er1                 ; TDRE
        beq     5b
        mov.b   r2l,@TDR:16             ; on SCI3 the TDR write clears TDRE
6:      btst    #2,@er1                 ; TEND
        beq     6b
        sleep

nothing:
        rts
