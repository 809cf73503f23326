' Everything beside the main line at once: busy timers, a thread filling an array, events fired in a
' loop and a render callback, for about two seconds.
G = 0
EV = 0
R = 0
DONE = 0
PUSH A, -1
SUB BUMP()
  G = G + 1
  YIELD
END SUB
SUB APPENDER(N)
  FOR I = 0 TO N - 1
    PUSH A, I
    IF I MOD 50 = 0 THEN
      YIELD
    END IF
  NEXT I
  DONE = 1
END SUB
SUB ONHIT(V)
  EV = EV + V
END SUB
SUB DRAW()
  R = R + 1
END SUB
CALL TIMER BUMP() EVERY 0 MILLISECONDS AS "b1"
CALL TIMER BUMP() EVERY 0 MILLISECONDS AS "b2"
CALL TIMER BUMP() EVERY 0 MILLISECONDS AS "b3"
CALL RENDER DRAW() AS "draw"
CALL EVENT ONHIT(1) AS "hit"
CALL THREAD APPENDER(2000) AS "appender"
FOR K = 1 TO 300
  EVENT "hit"
  DELAY 5
NEXT K
DO WHILE DONE = 0
  YIELD
LOOP
PRINT "last"; A(2000)
PRINT "timers"; G > 0
PRINT "events"; EV > 0
PRINT "renders"; R > 0
STOP TIMER
STOP RENDER
