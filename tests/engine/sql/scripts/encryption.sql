-- A table created with a password is encrypted; statements name the password.
CREATE TABLE s (a INTEGER, b STRING(20), PASSWORD "x", PRIMARY KEY (a));
INSERT INTO s PASSWORD "x" VALUES (1, 'one');
INSERT INTO s PASSWORD "x" VALUES (2, 'two');
SELECT b FROM s PASSWORD "x" ORDER BY a;
> one
> two
-- The table stays open between statements: the password is still checked.
SELECT b FROM s;
! 4
SELECT b FROM s PASSWORD "y";
! 4
UPDATE s PASSWORD "x" SET b = 'uno' WHERE a = 1;
~ 1
ALTER TABLE s ADD (c INTEGER, PASSWORD "x");
SELECT * FROM s PASSWORD "x" ORDER BY a;
> 1|uno|
> 2|two|
ALTER TABLE s DROP (c, PASSWORD "x", NEW PASSWORD "z");
SELECT b FROM s PASSWORD "x";
! 4
SELECT b FROM s PASSWORD "z" WHERE a = 2;
> two
ALTER TABLE s ADD (c INTEGER, PASSWORD "y");
! 4
-- A new empty password takes the encryption off.
ALTER TABLE s DROP (c, PASSWORD "z", NEW PASSWORD "");
SELECT b FROM s WHERE a = 1;
> uno
DROP TABLE s;
